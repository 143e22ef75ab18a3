// The page of `tamsel serve`: controls made from each filter's parameter
// descriptions, a preview rendered by the server as the controls move, and the
// `tamsel apply` line that makes the same file.
"use strict";

const $ = (id) => document.getElementById(id);
const kDebounceMs = 120;

const state = {
  filters: [],           // from /api/filters
  entry: null,           // the chosen filter
  description: {},       // from /api/filters/CLASS
  values: new Map(),     // key → value text; a key left out keeps its default
  input: null,           // { blob, name, url }
  resultUrl: null,
  controller: null,      // the render in flight
  timer: 0,
  pending: 0,            // renders asked for and not yet answered
  generation: 0,
};

// "PCInnerShadowEffectFilter" → "inner-shadow", as the command names it.
function aliasOf(className) {
  const core = className.replace(/^PC/, "").replace(/EffectFilter$/, "");
  return core.replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
}

// "inputHideOriginal" → "Hide Original".
function keyTitle(key) {
  return key.replace(/^input/, "").replace(/([a-z])([A-Z])/g, "$1 $2");
}

// Numbers as the command reads them back to the same double.
const numberText = (n) => String(n);

function kindOf(attributes) {
  const type = attributes.kCIAttributeType;
  const fallback = attributes.kCIAttributeDefault;
  if (type === "kCIAttributeTypeBoolean" || typeof fallback === "boolean") return "boolean";
  if (Array.isArray(fallback) && fallback.length === 4) return "color";
  if (type === "kCIAttributeTypeAngle") return "angle";
  return "number";
}

function setValue(key, text) {
  if (text === null) state.values.delete(key);
  else state.values.set(key, text);
  schedule();
}

function element(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "text") node.textContent = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function stepFor(low, high) {
  const span = high - low;
  if (!(span > 0)) return 0.01;
  return Math.pow(10, Math.floor(Math.log10(span / 200)));
}

function rounded(value, step) {
  const decimals = Math.max(0, -Math.round(Math.log10(step)));
  return Number(value.toFixed(decimals));
}

// A slider over the slider range and a number field beside it, which takes
// values beyond the range too.
function numberControl(key, attributes, row) {
  const fallback = attributes.kCIAttributeDefault ?? 0;
  const low = attributes.kCIAttributeSliderMin ?? attributes.kCIAttributeMin ?? 0;
  const high = attributes.kCIAttributeSliderMax ?? attributes.kCIAttributeMax ?? Math.max(1, fallback * 2);
  const step = stepFor(low, high);
  const slider = element("input", { type: "range", min: low, max: high, step, "aria-label": keyTitle(key), "data-key": key });
  const field = element("input", { type: "number", step: "any", "aria-label": `${keyTitle(key)} value`, "data-key": key });
  slider.value = fallback;
  field.value = numberText(fallback);
  slider.addEventListener("input", () => {
    const value = rounded(Number(slider.value), step);
    field.value = numberText(value);
    setValue(key, value === fallback ? null : numberText(value));
  });
  field.addEventListener("input", () => {
    const text = field.value.trim();
    if (text === "" || !Number.isFinite(Number(text))) return;
    slider.value = text;
    setValue(key, Number(text) === fallback ? null : text);
  });
  row.append(slider, field);
  return () => { slider.value = fallback; field.value = numberText(fallback); };
}

// A dial to drag and a field in degrees.
function angleControl(key, attributes, row) {
  const fallback = ((attributes.kCIAttributeDefault ?? 0) * 180) / Math.PI;
  const shown = Number(fallback.toFixed(4));
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "-32 -32 64 64");
  svg.setAttribute("class", "dial");
  svg.setAttribute("role", "slider");
  svg.setAttribute("aria-label", `${keyTitle(key)} dial`);
  svg.dataset.key = key;
  const circle = document.createElementNS(svg.namespaceURI, "circle");
  circle.setAttribute("r", "29");
  const hand = document.createElementNS(svg.namespaceURI, "line");
  hand.setAttribute("x1", "0");
  hand.setAttribute("y1", "0");
  svg.append(circle, hand);
  const field = element("input", { type: "number", step: "any", "aria-label": `${keyTitle(key)} in degrees`, "data-key": key });
  const point = (degrees) => {
    // Angles turn anticlockwise from the right, y up, as the effects see them.
    const radians = (degrees * Math.PI) / 180;
    hand.setAttribute("x2", String(26 * Math.cos(radians)));
    hand.setAttribute("y2", String(-26 * Math.sin(radians)));
    svg.setAttribute("aria-valuenow", String(degrees));
  };
  const set = (degrees) => {
    point(degrees);
    setValue(key, degrees === shown ? null : `${numberText(degrees)}deg`);
  };
  const drag = (event) => {
    const box = svg.getBoundingClientRect();
    const x = event.clientX - (box.left + box.width / 2);
    const y = (box.top + box.height / 2) - event.clientY;
    const degrees = (Math.round((Math.atan2(y, x) * 180) / Math.PI) + 360) % 360;
    field.value = String(degrees);
    set(degrees);
  };
  svg.addEventListener("pointerdown", (event) => {
    svg.setPointerCapture(event.pointerId);
    drag(event);
    svg.addEventListener("pointermove", drag);
  });
  svg.addEventListener("pointerup", () => svg.removeEventListener("pointermove", drag));
  field.addEventListener("input", () => {
    const degrees = Number(field.value);
    if (field.value.trim() === "" || !Number.isFinite(degrees)) return;
    set(degrees);
  });
  const reset = () => { field.value = String(shown); point(shown); };
  reset();
  row.append(svg, field, element("span", { class: "unit", text: "°" }));
  return reset;
}

// A colour as the command reads it, as short as it can be written:
// #rrggbb[aa] where every component is a whole number of 255ths, rgba(…)
// where only the alpha is not, else r,g,b,a from 0 to 1.
function colorText(rgba) {
  const whole = (c) => c >= 0 && c <= 1 && Math.round(c * 255) / 255 === c;
  const hex = (c) => Math.round(c * 255).toString(16).padStart(2, "0");
  const [r, g, b, a] = rgba;
  if (![r, g, b].every(whole)) return rgba.map(numberText).join(",");
  if (a === 1) return `#${hex(r)}${hex(g)}${hex(b)}`;
  if (whole(a)) return `#${hex(r)}${hex(g)}${hex(b)}${hex(a)}`;
  return `rgba(${[r, g, b].map((c) => Math.round(c * 255)).join(",")},${numberText(a)})`;
}

// A colour picker and its alpha, as a slider and a field.
function colorControl(key, attributes, row) {
  const fallback = attributes.kCIAttributeDefault;
  let rgba = [...fallback];
  const byte = (c) => Math.max(0, Math.min(255, Math.round(c * 255))).toString(16).padStart(2, "0");
  const picker = element("input", { type: "color", "aria-label": `${keyTitle(key)} colour`, "data-key": key });
  const alpha = element("input", { type: "range", min: 0, max: 1, step: 0.01, "aria-label": `${keyTitle(key)} alpha`, "data-key": key });
  const alphaField = element("input", { type: "number", step: "any", "aria-label": `${keyTitle(key)} alpha value`, "data-key": key });
  const show = () => {
    picker.value = `#${byte(rgba[0])}${byte(rgba[1])}${byte(rgba[2])}`;
    alpha.value = rgba[3];
    alphaField.value = numberText(rgba[3]);
  };
  const changed = () => {
    const same = rgba.every((c, i) => c === fallback[i]);
    setValue(key, same ? null : colorText(rgba));
  };
  picker.addEventListener("input", () => {
    const hex = picker.value;
    rgba = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).concat(rgba[3]);
    changed();
  });
  alpha.addEventListener("input", () => {
    rgba[3] = Number(alpha.value);
    alphaField.value = numberText(rgba[3]);
    changed();
  });
  alphaField.addEventListener("input", () => {
    const value = Number(alphaField.value);
    if (alphaField.value.trim() === "" || !Number.isFinite(value)) return;
    rgba[3] = value;
    alpha.value = value;
    changed();
  });
  show();
  row.append(picker, element("span", { class: "unit", text: "α" }), alpha, alphaField);
  return () => { rgba = [...fallback]; show(); };
}

function booleanControl(key, attributes, row) {
  const fallback = attributes.kCIAttributeDefault === true;
  const box = element("input", { type: "checkbox", "aria-label": keyTitle(key), "data-key": key });
  box.checked = fallback;
  box.addEventListener("change", () => setValue(key, box.checked === fallback ? null : String(box.checked)));
  row.append(box, element("span", { class: "unit", text: box.checked ? "on" : "off" }));
  box.addEventListener("change", () => { row.lastChild.textContent = box.checked ? "on" : "off"; });
  return () => { box.checked = fallback; row.lastChild.textContent = fallback ? "on" : "off"; };
}

const kControls = { number: numberControl, angle: angleControl, color: colorControl, boolean: booleanControl };
let resets = [];

function buildControls() {
  const box = $("parameters");
  box.querySelectorAll(".parameter").forEach((node) => node.remove());
  resets = [];
  for (const [key, attributes] of Object.entries(state.description)) {
    if (typeof attributes !== "object" || attributes === null || Array.isArray(attributes)) continue;
    const kind = kindOf(attributes);
    const title = attributes.kCIAttributeDisplayName ?? keyTitle(key);
    const row = element("div", { class: "row" });
    const parameter = element("div", { class: "parameter", "data-kind": kind, "data-key": key }, [
      element("div", { class: "name" }, [element("span", { text: title }), element("code", { text: key })]),
      row,
    ]);
    resets.push(kControls[kind](key, attributes, row));
    box.append(parameter);
  }
}

// The settings as key, value text pairs: the query's and the command's.
function settings() {
  const pairs = [];
  const path = document.querySelector('input[name="path"]:checked').value;
  if (path === "bitmap") {
    pairs.push(["path", "bitmap"]);
    const resolution = $("resolution").value.trim();
    if (resolution !== "" && resolution !== "1") pairs.push(["resolution", resolution]);
  }
  if ($("extend").value !== "none") pairs.push(["extend", $("extend").value]);
  for (const [key, text] of state.values) pairs.push([key, text]);
  return pairs;
}

function shellWord(word) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
}

function commandLine() {
  const alias = aliasOf(state.entry.class);
  const words = ["tamsel", "apply", alias, state.input?.name ?? "in.png", "out.png"];
  const options = [];
  for (const [key, text] of settings()) {
    if (key === "path" || key === "resolution" || key === "extend") options.push(`--${key}`, text);
    else words.push(`${key}=${text}`);
  }
  return words.concat(options).map(shellWord).join(" ");
}

function setStatus(text, isError = false) {
  $("status").textContent = text;
  $("status").classList.toggle("error", isError);
}

function schedule() {
  if (!state.entry || !state.input) return;
  $("command").textContent = commandLine();
  document.body.dataset.busy = "true";
  clearTimeout(state.timer);
  state.timer = setTimeout(render, kDebounceMs);
}

async function render() {
  // The result of the render in flight is no longer wanted.
  state.controller?.abort();
  const controller = new AbortController();
  state.controller = controller;
  const query = new URLSearchParams(settings());
  const started = performance.now();
  setStatus("Rendering…");
  try {
    const response = await fetch(`/api/apply/${encodeURIComponent(state.entry.class)}?${query}`, {
      method: "POST",
      body: state.input.blob,
      headers: { "Content-Type": "application/octet-stream" },
      signal: controller.signal,
    });
    if (!response.ok) {
      const problem = await response.json().catch(() => ({ error: response.statusText }));
      throw new Error(problem.error);
    }
    const blob = await response.blob();
    const url = URL.createObjectURL(blob);
    await showResult(url);
    if (state.resultUrl) URL.revokeObjectURL(state.resultUrl);
    state.resultUrl = url;
    $("download").href = url;
    $("download").download = `${aliasOf(state.entry.class)}-${state.input.name.replace(/\.[^.]*$/, "")}.png`;
    setStatus(`Rendered in ${Math.round(performance.now() - started)} ms`);
  } catch (error) {
    if (controller.signal.aborted) return;
    setStatus(error.message, true);
  }
  if (state.controller === controller) {
    state.controller = null;
    $("result").dataset.generation = String(++state.generation);
    document.body.dataset.busy = "false";
  }
}

function showResult(url) {
  return new Promise((resolve) => {
    const image = $("result");
    if ($("before").getAttribute("aria-pressed") === "true") {
      image.dataset.result = url;
      resolve();
      return;
    }
    image.onload = image.onerror = () => resolve();
    image.dataset.result = url;
    image.src = url;
  });
}

function showBefore(before) {
  $("before").setAttribute("aria-pressed", String(before));
  const image = $("result");
  image.src = before ? state.input.url : image.dataset.result ?? state.input.url;
}

function applyZoom() {
  const image = $("result");
  const zoom = $("zoom").value;
  image.classList.toggle("fit", zoom === "fit");
  image.classList.toggle("pixelated", zoom !== "fit" && Number(zoom) >= 2);
  image.style.width = zoom === "fit" ? "" : `${image.naturalWidth * Number(zoom)}px`;
}

function setInput(blob, name) {
  if (state.input) URL.revokeObjectURL(state.input.url);
  state.input = { blob, name, url: URL.createObjectURL(blob) };
  schedule();
}

async function chooseFilter(className) {
  state.entry = state.filters.find((entry) => entry.class === className);
  const response = await fetch(`/api/filters/${encodeURIComponent(className)}`);
  state.description = await response.json();
  state.values.clear();
  buildControls();
  schedule();
}

async function loadSample() {
  const response = await fetch("/sample.png");
  setInput(await response.blob(), "sample.png");
}

function fillPicker() {
  const select = $("filter");
  const groups = new Map();
  for (const entry of state.filters) {
    if (!groups.has(entry.category)) {
      const group = element("optgroup", { label: entry.category });
      groups.set(entry.category, group);
      select.append(group);
    }
    groups.get(entry.category).append(element("option", { value: entry.class, text: entry.displayName }));
  }
}

async function copyCommand() {
  const line = commandLine();
  try {
    await navigator.clipboard.writeText(line);
  } catch {
    // Without the clipboard interface (a page not served from this machine).
    const area = element("textarea");
    area.value = line;
    document.body.append(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
  const button = $("copy");
  button.textContent = "Copied";
  setTimeout(() => { button.textContent = "Copy command"; }, 1500);
}

function wire() {
  $("filter").addEventListener("change", () => chooseFilter($("filter").value));
  document.querySelectorAll('input[name="path"]').forEach((radio) =>
    radio.addEventListener("change", () => {
      $("resolution").disabled = radio.value !== "bitmap";
      schedule();
    }));
  $("resolution").addEventListener("input", schedule);
  $("extend").addEventListener("change", schedule);
  $("reset").addEventListener("click", () => {
    state.values.clear();
    resets.forEach((reset) => reset());
    schedule();
  });
  $("file").addEventListener("change", () => {
    const file = $("file").files[0];
    if (file) setInput(file, file.name);
  });
  $("sample").addEventListener("click", loadSample);
  $("before").addEventListener("click", () => showBefore($("before").getAttribute("aria-pressed") !== "true"));
  $("zoom").addEventListener("change", applyZoom);
  $("result").addEventListener("load", applyZoom);
  $("copy").addEventListener("click", copyCommand);
  const stage = $("stage");
  stage.addEventListener("dragover", (event) => {
    event.preventDefault();
    stage.classList.add("dragging");
  });
  stage.addEventListener("dragleave", () => stage.classList.remove("dragging"));
  stage.addEventListener("drop", (event) => {
    event.preventDefault();
    stage.classList.remove("dragging");
    const file = event.dataTransfer.files[0];
    if (file) setInput(file, file.name);
  });
}

async function start() {
  wire();
  const response = await fetch("/api/filters");
  state.filters = await response.json();
  fillPicker();
  await loadSample();
  await chooseFilter($("filter").value);
}

start().catch((error) => setStatus(error.message, true));
