// End to end through the page of `tamsel serve` in headless Chromium: every
// filter picked, a slider moved and a colour changed, the image shown
// compared byte for byte with what the copied `tamsel apply` line writes,
// the before/after toggle, a phone's width, and the README's screenshot.
//
//   node serve_page.cjs TAMSEL_COMMAND CHROMIUM OUT_DIR
// with playwright-core on NODE_PATH.
"use strict";

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const [command, chromiumPath, outDir] = process.argv.slice(2);
const kWait = 20000;

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// `tamsel serve --port 0`, and the address it prints once it is ready.
function startServer() {
  const server = spawn(command, ["serve", "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const ready = new Promise((resolve, reject) => {
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /^tamsel: serving on (http:\/\/127\.0\.0\.1:\d+\/)$/m.exec(out);
      if (match) resolve(match[1]);
    });
    server.on("exit", (code) => reject(new Error(`tamsel serve ended early with ${code}`)));
  });
  return { server, ready };
}

async function launch() {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

async function generation(page) {
  return Number(await page.getAttribute("#result", "data-generation"));
}

// Waits for a render newer than `after` with nothing more waiting.
async function newResult(page, after) {
  await page.waitForFunction(
    (after) => Number(document.getElementById("result").dataset.generation) > after &&
      document.body.dataset.busy === "false",
    after, { timeout: kWait });
  const status = await page.locator("#status");
  check(!(await status.getAttribute("class") ?? "").includes("error"), `the page reports: ${await status.textContent()}`);
}

// The bytes of the PNG that the page shows.
async function shownBytes(page) {
  const base64 = await page.evaluate(async () => {
    const image = document.getElementById("result");
    if (image.src !== image.dataset.result || !image.complete || image.naturalWidth === 0)
      throw new Error("the result is not what is shown");
    const bytes = new Uint8Array(await (await fetch(image.src)).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, "base64");
}

// Copies the command line, runs it where the sample is, and compares what it
// writes with what the page shows.
async function checkCopiedCommand(page, work, label) {
  await page.click("#copy");
  const line = await page.evaluate(() => navigator.clipboard.readText());
  check(line.startsWith("tamsel apply "), `${label}: copied '${line}'`);
  check(line === (await page.textContent("#command")), `${label}: the copied line is not the one shown`);
  fs.rmSync(path.join(work, "out.png"), { force: true });
  execFileSync("/bin/sh", ["-c", line], {
    cwd: work, stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, PATH: `${path.dirname(command)}:${process.env.PATH}` },
  });
  const written = fs.readFileSync(path.join(work, "out.png"));
  const shown = await shownBytes(page);
  check(written.equals(shown), `${label}: the page shows other bytes than '${line}' writes`);
  return line;
}

async function run(page, base, work) {
  await page.goto(base);
  await newResult(page, 0);
  fs.writeFileSync(path.join(work, "sample.png"), Buffer.from(await (await fetch(`${base}sample.png`)).arrayBuffer()));

  const filters = await page.$$eval("#filter option", (options) => options.map((option) => option.value));
  check(filters.length === 8, `the picker offers ${filters.length} filters`);
  const categories = await page.$$eval("#filter optgroup", (groups) => groups.map((group) => group.label));
  check(categories.length > 0, "the picker has no categories");

  for (const className of filters) {
    let before = await generation(page);
    await page.selectOption("#filter", className);
    await newResult(page, before);
    await checkCopiedCommand(page, work, `${className} at its defaults`);

    before = await generation(page);
    const slider = page.locator('.parameter[data-kind="number"] input[type="range"]').first();
    const [low, high] = [Number(await slider.getAttribute("min")), Number(await slider.getAttribute("max"))];
    await slider.fill(String(low + 0.7 * (high - low)));
    const colour = page.locator('.parameter[data-kind="color"] input[type="color"]');
    if (await colour.count()) await colour.first().fill("#ff8000");
    await newResult(page, before);
    const line = await checkCopiedCommand(page, work, `${className} moved`);
    check(/ input\w+=/.test(line), `${className}: the moved slider is not on the line '${line}'`);
    if (await colour.count()) check(/input\w*Color=(#ff8000|'?rgba\(255,128,0,)/.test(line), `${className}: no colour in '${line}'`);
  }

  // The drop shadow on the bitmap path, its angle typed in degrees and an
  // offset beyond the slider's range, with room for all of it.
  let before = await generation(page);
  await page.selectOption("#filter", "PCShadowEffectFilter");
  await newResult(page, before);
  before = await generation(page);
  await page.check('input[name="path"][value="bitmap"]');
  await page.fill('.parameter[data-key="inputAngle"] input[type="number"]', "300");
  await page.fill('.parameter[data-key="inputOffset"] input[type="number"]', "140");
  await page.fill('.parameter[data-key="inputBlur"] input[type="number"]', "10");
  await page.selectOption("#extend", "auto");
  await newResult(page, before);
  const line = await checkCopiedCommand(page, work, "shadow on the bitmap path");
  for (const part of ["inputAngle=300deg", "inputOffset=140", "--path bitmap", "--extend auto"])
    check(line.includes(part), `'${part}' is not in '${line}'`);

  // Before and after.
  await page.click("#before");
  check((await page.getAttribute("#result", "src")) !== (await page.getAttribute("#result", "data-result")),
    "Before still shows the result");
  await page.click("#before");
  check((await page.getAttribute("#result", "src")) === (await page.getAttribute("#result", "data-result")),
    "After does not show the result");

  // The README's picture: a softer, orange shadow at 200%.
  before = await generation(page);
  await page.check('input[name="path"][value="image"]');
  await page.fill('.parameter[data-key="inputOffset"] input[type="number"]', "12");
  await page.fill('.parameter[data-key="inputBlur"] input[type="number"]', "14");
  await page.locator('.parameter[data-key="inputColor"] input[type="color"]').fill("#c04000");
  await newResult(page, before);
  await checkCopiedCommand(page, work, "the screenshot's shadow");
  await page.selectOption("#zoom", "2");
  await page.screenshot({ path: path.join(outDir, "serve.png") });
}

async function checkPhone(browser, base) {
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await phone.goto(base);
  await newResult(phone, 0);
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, `on a phone the page is ${overflow} pixels wider than the screen`);
  await phone.close();
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "tamsel-serve-page-"));
  const { server, ready } = startServer();
  let browser;
  try {
    const base = await ready;
    browser = await launch();
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base.slice(0, -1) });
    await run(await context.newPage(), base, work);
    await checkPhone(browser, base);
  } finally {
    await browser?.close();
    const ended = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
    server.kill("SIGINT");
    const { code, signal } = await ended;
    fs.rmSync(work, { recursive: true, force: true });
    check(code === 0, `tamsel serve ended with ${code ?? signal} on SIGINT`);
  }
  console.log(`page checks passed; screenshot in ${path.join(outDir, "serve.png")}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
