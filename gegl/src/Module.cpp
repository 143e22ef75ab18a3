// The GEGL module: one operation, tamsel:ALIAS, for every filter of the
// bundle, its properties made from the filter's description when the module
// loads. Each operation takes its whole input as straight sRGB 8-bit RGBA
// (the bytes of the command's PNG files), leaves room around it for what the
// effect reaches, and runs the image path through the C API.
//
// Angles are degrees in GEGL, as its own operations show them, and radians
// in the filter: the module converts when it sets them.
#include <gegl-plugin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tamsel/tamsel.h"

namespace {

enum class Kind { Number, Angle, Boolean, Color };

struct Parameter {
  std::string key;       // "inputClipShadow"
  std::string property;  // "clip-shadow"
  std::string label;     // the parameter's display name
  std::string blurb;     // its range, or a colour's default: `gegl --info` adds the others
  Kind kind = Kind::Number;
  bool distance = false;
  double minimum = -G_MAXDOUBLE, maximum = G_MAXDOUBLE;
  double sliderMinimum = -G_MAXDOUBLE, sliderMaximum = G_MAXDOUBLE;
  double number = 0;  // the default, in the property's unit
  bool boolean = false;
  double color[4] = {0, 0, 0, 1};  // straight sRGB, 0 to 1
};

// One filter of the bundle as an operation class's data; lives as long as
// the process, since GEGL never unloads its modules' types.
struct Operation {
  std::string className, alias, name, title, categories, description, typeName;
  std::vector<Parameter> parameters;
};

// Shared by every operation: the C API lets threads share a bundle.
tamsel_bundle* bundle = nullptr;

// The value of one property in an operation's instance.
struct Value {
  double number = 0;
  bool boolean = false;
  GeglColor* color = nullptr;
};

struct Instance {
  GeglOperationFilter parent;
  std::vector<Value>* values;
};

struct Class {
  GeglOperationFilterClass parent;
  const Operation* operation;
};

const Operation& operationOf(GObject* object) {
  return *reinterpret_cast<Class*>(G_OBJECT_GET_CLASS(object))->operation;
}

std::vector<Value>& valuesOf(GObject* object) { return *reinterpret_cast<Instance*>(object)->values; }

const Babl* straightBytes() { return babl_format("R'G'B'A u8"); }

const Babl* straightColor() { return babl_format("R'G'B'A double"); }

// "inputClipShadow" → "clip-shadow": GEGL's property names are lower-case
// and dash-separated.
std::string propertyName(const std::string& key) {
  std::string stem = key;
  if (stem.rfind("input", 0) == 0 && stem.size() > 5 && g_ascii_isupper(stem[5])) stem = stem.substr(5);
  std::string name;
  for (const char c : stem) {
    if (g_ascii_isupper(c)) {
      if (!name.empty()) name += '-';
      name += g_ascii_tolower(c);
    } else {
      name += g_ascii_isalnum(c) ? c : '-';
    }
  }
  return name;
}

// "clip-shadow" → "Clip shadow", for a parameter without a display name.
std::string labelOf(const std::string& property) {
  std::string label = property;
  for (char& c : label)
    if (c == '-') c = ' ';
  if (!label.empty()) label[0] = g_ascii_toupper(label[0]);
  return label;
}

std::string numberText(double value) {
  if (value <= -G_MAXDOUBLE) return "-inf";
  if (value >= G_MAXDOUBLE) return "inf";
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(text, sizeof text, "%.6g", value);
}

double degrees(double radians) { return radians * 180 / G_PI; }

double radians(double degrees) { return degrees * G_PI / 180; }

double numberOr(const nlohmann::json& description, const char* attribute, double fallback) {
  const auto found = description.find(attribute);
  return found != description.end() && found->is_number() ? found->get<double>() : fallback;
}

std::string blurbOf(const Parameter& parameter) {
  switch (parameter.kind) {
    case Kind::Boolean:
      return parameter.label;
    case Kind::Color: {
      std::string rgba;
      for (const double component : parameter.color) rgba += (rgba.empty() ? "" : ", ") + numberText(component);
      return parameter.label + " (default: sRGB " + rgba + ")";
    }
    default:
      return parameter.label + (parameter.kind == Kind::Angle ? ", in degrees" : "") + " (range " +
             numberText(parameter.minimum) + " to " + numberText(parameter.maximum) + ", slider " +
             numberText(parameter.sliderMinimum) + " to " + numberText(parameter.sliderMaximum) + ")";
  }
}

std::vector<Parameter> parametersOf(const nlohmann::json& described) {
  std::vector<Parameter> parameters;
  for (const auto& [key, description] : described.items()) {
    Parameter parameter;
    parameter.key = key;
    parameter.property = propertyName(key);
    parameter.label = description.value("kCIAttributeDisplayName", labelOf(parameter.property));
    const std::string type = description.value("kCIAttributeType", "");
    const auto fallback = description.find("kCIAttributeDefault");
    if (fallback == description.end()) continue;
    if (type == "kCIAttributeTypeBoolean" || fallback->is_boolean()) {
      parameter.kind = Kind::Boolean;
      parameter.boolean = fallback->is_boolean() ? fallback->get<bool>() : fallback->get<double>() != 0;
    } else if (fallback->is_array() && fallback->size() == 4) {
      parameter.kind = Kind::Color;
      for (int i = 0; i < 4; ++i) parameter.color[i] = (*fallback)[i].get<double>();
    } else if (fallback->is_number()) {
      const bool angle = type == "kCIAttributeTypeAngle";
      const auto unit = [angle](double value) {
        return angle && std::isfinite(value) && std::abs(value) != G_MAXDOUBLE ? degrees(value) : value;
      };
      parameter.kind = angle ? Kind::Angle : Kind::Number;
      parameter.distance = type == "kCIAttributeTypeDistance";
      parameter.minimum = unit(numberOr(description, "kCIAttributeMin", -G_MAXDOUBLE));
      parameter.maximum = unit(numberOr(description, "kCIAttributeMax", G_MAXDOUBLE));
      parameter.sliderMinimum = unit(numberOr(description, "kCIAttributeSliderMin", parameter.minimum));
      parameter.sliderMaximum = unit(numberOr(description, "kCIAttributeSliderMax", parameter.maximum));
      parameter.number = CLAMP(unit(fallback->get<double>()), parameter.minimum, parameter.maximum);
    } else {
      continue;  // a kind that GEGL's properties do not carry
    }
    parameter.blurb = blurbOf(parameter);
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

GParamSpec* specOf(const Parameter& parameter) {
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);
  const char* name = parameter.property.c_str();
  const char* label = parameter.label.c_str();
  const char* blurb = parameter.blurb.c_str();
  switch (parameter.kind) {
    case Kind::Boolean:
      return g_param_spec_boolean(name, label, blurb, parameter.boolean, flags);
    case Kind::Color: {
      GeglColor* fallback = gegl_color_new(nullptr);
      gegl_color_set_pixel(fallback, straightColor(), parameter.color);
      GParamSpec* spec = gegl_param_spec_color(name, label, blurb, fallback, flags);
      g_object_unref(fallback);
      return spec;
    }
    case Kind::Number:
    case Kind::Angle: {
      GParamSpec* spec =
          gegl_param_spec_double(name, label, blurb, parameter.minimum, parameter.maximum, parameter.number,
                                 parameter.sliderMinimum, parameter.sliderMaximum, 1.0, flags);
      if (parameter.kind == Kind::Angle) gegl_param_spec_set_property_key(spec, "unit", "degree");
      if (parameter.distance) gegl_param_spec_set_property_key(spec, "unit", "pixel-distance");
      return spec;
    }
  }
  return nullptr;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto& values = valuesOf(object);
  if (id == 0 || id > values.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  Value& slot = values[id - 1];
  switch (operationOf(object).parameters[id - 1].kind) {
    case Kind::Boolean:
      slot.boolean = g_value_get_boolean(value);
      break;
    case Kind::Color:
      if (slot.color) g_object_unref(slot.color);
      slot.color = GEGL_COLOR(g_value_dup_object(value));
      break;
    default:
      slot.number = g_value_get_double(value);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto& values = valuesOf(object);
  if (id == 0 || id > values.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  const Value& slot = values[id - 1];
  switch (operationOf(object).parameters[id - 1].kind) {
    case Kind::Boolean:
      g_value_set_boolean(value, slot.boolean);
      break;
    case Kind::Color:
      g_value_set_object(value, slot.color);
      break;
    default:
      g_value_set_double(value, slot.number);
  }
}

// A filter of its own for each call, set from the operation's properties.
struct FilterDeleter {
  void operator()(tamsel_filter* filter) const { tamsel_filter_free(filter); }
};
using Filter = std::unique_ptr<tamsel_filter, FilterDeleter>;

Filter filterFor(GeglOperation* operation) {
  GObject* object = G_OBJECT(operation);
  const Operation& described = operationOf(object);
  tamsel_filter* made = nullptr;
  if (tamsel_filter_new(bundle, described.className.c_str(), &made) != TAMSEL_DONE) {
    g_warning("%s: %s", described.name.c_str(), tamsel_last_error());
    return nullptr;
  }
  Filter filter(made);
  const auto& values = valuesOf(object);
  for (std::size_t i = 0; i < described.parameters.size(); ++i) {
    const Parameter& parameter = described.parameters[i];
    const Value& value = values[i];
    const char* key = parameter.key.c_str();
    tamsel_status status = TAMSEL_DONE;
    switch (parameter.kind) {
      case Kind::Boolean:
        status = tamsel_filter_set_boolean(made, key, value.boolean);
        break;
      case Kind::Color: {
        double rgba[4] = {0, 0, 0, 0};
        if (value.color) gegl_color_get_pixel(value.color, straightColor(), rgba);
        status = tamsel_filter_set_color(made, key, rgba[0], rgba[1], rgba[2], rgba[3]);
        break;
      }
      case Kind::Angle:
        status = tamsel_filter_set_number(made, key, radians(value.number));
        break;
      case Kind::Number:
        status = tamsel_filter_set_number(made, key, value.number);
        break;
    }
    if (status != TAMSEL_DONE) g_warning("%s: %s", described.name.c_str(), tamsel_last_error());
  }
  return filter;
}

struct Margins {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The room the effect needs around `input`; none where the reach is not
// finite, since no extent can hold it.
Margins marginsFor(GeglOperation* operation, const GeglRectangle& input) {
  const Filter filter = filterFor(operation);
  if (!filter || input.height <= 0) return {};
  double left = 0, right = 0, top = 0, bottom = 0;
  if (tamsel_filter_reach(filter.get(), static_cast<uint32_t>(input.height), &left, &right, &top, &bottom) !=
      TAMSEL_DONE)
    return {};
  const double limit = G_MAXINT / 4;
  for (const double side : {left, right, top, bottom})
    if (!std::isfinite(side) || side < 0 || side > limit) return {};
  return {static_cast<int>(left), static_cast<int>(right), static_cast<int>(top), static_cast<int>(bottom)};
}

GeglRectangle grown(const GeglRectangle& input, const Margins& margins) {
  return {input.x - margins.left, input.y - margins.top, input.width + margins.left + margins.right,
          input.height + margins.top + margins.bottom};
}

bool processable(const GeglRectangle* input) {
  return input && input->width > 0 && input->height > 0 && !gegl_rectangle_is_infinite_plane(input);
}

void prepare(GeglOperation* operation) {
  gegl_operation_set_format(operation, "input", straightBytes());
  gegl_operation_set_format(operation, "output", straightBytes());
}

GeglRectangle boundingBox(GeglOperation* operation) {
  const GeglRectangle* input = gegl_operation_source_get_bounding_box(operation, "input");
  if (!input) return {0, 0, 0, 0};
  if (!processable(input)) return *input;
  return grown(*input, marginsFor(operation, *input));
}

// The effects need the whole content (its opaque bounds), whatever part of
// the output is asked for.
GeglRectangle requiredForOutput(GeglOperation* operation, const gchar*, const GeglRectangle* roi) {
  const GeglRectangle* input = gegl_operation_source_get_bounding_box(operation, "input");
  return input ? *input : *roi;
}

GeglRectangle cachedRegion(GeglOperation* operation, const GeglRectangle*) { return boundingBox(operation); }

gboolean process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const GeglRectangle*, gint) {
  const GeglRectangle* source = gegl_operation_source_get_bounding_box(operation, "input");
  if (!processable(source)) {
    if (source) gegl_buffer_copy(input, source, GEGL_ABYSS_NONE, output, source);
    return TRUE;
  }
  const GeglRectangle extent = grown(*source, marginsFor(operation, *source));
  const Filter filter = filterFor(operation);
  if (!filter) return FALSE;
  const std::size_t stride = std::size_t(extent.width) * 4;
  std::vector<guint8> pixels(stride * std::size_t(extent.height));
  guint8* origin = pixels.data() + stride * std::size_t(source->y - extent.y) + std::size_t(source->x - extent.x) * 4;
  gegl_buffer_get(input, source, 1.0, straightBytes(), origin, static_cast<gint>(stride), GEGL_ABYSS_NONE);
  if (tamsel_filter_apply_image(filter.get(), static_cast<uint32_t>(extent.width), static_cast<uint32_t>(extent.height),
                                pixels.data(), stride, pixels.data(), stride, 0) != TAMSEL_DONE) {
    g_warning("%s: %s", operationOf(G_OBJECT(operation)).name.c_str(), tamsel_last_error());
    return FALSE;
  }
  gegl_buffer_set(output, &extent, 0, straightBytes(), pixels.data(), static_cast<gint>(stride));
  return TRUE;
}

GObjectClass* parentClassOf(gpointer klass) { return G_OBJECT_CLASS(g_type_class_peek_parent(klass)); }

void finalize(GObject* object) {
  auto* instance = reinterpret_cast<Instance*>(object);
  for (Value& value : *instance->values)
    if (value.color) g_object_unref(value.color);
  delete instance->values;
  instance->values = nullptr;
  parentClassOf(G_OBJECT_GET_CLASS(object))->finalize(object);
}

void instanceInit(GTypeInstance* instance, gpointer klass) {
  const Operation& operation = *reinterpret_cast<Class*>(klass)->operation;
  reinterpret_cast<Instance*>(instance)->values = new std::vector<Value>(operation.parameters.size());
}

void classInit(gpointer klass, gpointer data) {
  const auto* operation = static_cast<const Operation*>(data);
  reinterpret_cast<Class*>(klass)->operation = operation;

  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;
  for (std::size_t i = 0; i < operation->parameters.size(); ++i)
    g_object_class_install_property(objectClass, static_cast<guint>(i + 1), specOf(operation->parameters[i]));

  GeglOperationClass* operationClass = GEGL_OPERATION_CLASS(klass);
  operationClass->prepare = prepare;
  operationClass->get_bounding_box = boundingBox;
  operationClass->get_required_for_output = requiredForOutput;
  operationClass->get_cached_region = cachedRegion;
  // One call over the whole extent: the effect cannot be cut into tiles.
  operationClass->threaded = FALSE;
  GEGL_OPERATION_FILTER_CLASS(klass)->process = process;
  gegl_operation_class_set_keys(operationClass, "name", operation->name.c_str(), "title", operation->title.c_str(),
                                "categories", operation->categories.c_str(), "description",
                                operation->description.c_str(), nullptr);
}

void classFinalize(gpointer, gpointer) {}

// The bundle's filters with their descriptions; empty, with a warning, when
// the bundle cannot be read.
std::vector<std::unique_ptr<Operation>> operationsOfBundle() {
  std::vector<std::unique_ptr<Operation>> operations;
  const char* listed = nullptr;
  if (tamsel_bundle_open(nullptr, &bundle) != TAMSEL_DONE ||
      tamsel_bundle_filters_json(bundle, &listed) != TAMSEL_DONE) {
    g_warning("tamsel: %s", tamsel_last_error());
    return operations;
  }
  for (const auto& entry : nlohmann::json::parse(listed)) {
    auto operation = std::make_unique<Operation>();
    operation->className = entry.at("class").get<std::string>();
    operation->alias = entry.at("alias").get<std::string>();
    operation->title = entry.at("displayName").get<std::string>();
    const std::string category = entry.value("category", "");
    operation->name = "tamsel:" + operation->alias;
    operation->categories = "tamsel" + (category.empty() ? std::string() : ":" + propertyName(category));
    operation->description = "Tamsel's " + operation->title + " effect (" + operation->className +
                             "), drawn on straight sRGB 8-bit RGBA; the output grows by what the effect reaches.";
    std::string typeName = "TamselOperation_" + operation->alias;
    for (char& c : typeName)
      if (!g_ascii_isalnum(c)) c = '_';
    operation->typeName = typeName;

    tamsel_filter* filter = nullptr;
    const char* described = nullptr;
    if (tamsel_filter_new(bundle, operation->className.c_str(), &filter) != TAMSEL_DONE ||
        tamsel_filter_describe_json(filter, &described) != TAMSEL_DONE) {
      g_warning("tamsel: %s", tamsel_last_error());
      tamsel_filter_free(filter);
      continue;
    }
    operation->parameters = parametersOf(nlohmann::json::parse(described));
    tamsel_filter_free(filter);
    operations.push_back(std::move(operation));
  }
  return operations;
}

const GeglModuleInfo moduleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*) { return &moduleInfo; }

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
  // Kept for the process's life: the registered types point into them.
  static std::vector<std::unique_ptr<Operation>> operations;
  try {
    if (operations.empty()) operations = operationsOfBundle();
  } catch (const std::exception& error) {
    g_warning("tamsel: the bundle's descriptions cannot be read: %s", error.what());
    return FALSE;
  }
  for (const auto& operation : operations) {
    GTypeInfo info{};
    info.class_size = sizeof(Class);
    info.class_init = classInit;
    info.class_finalize = classFinalize;
    info.class_data = operation.get();
    info.instance_size = sizeof(Instance);
    info.instance_init = instanceInit;
    g_type_module_register_type(module, GEGL_TYPE_OPERATION_FILTER, operation->typeName.c_str(), &info,
                                static_cast<GTypeFlags>(0));
  }
  return TRUE;
}

}  // extern "C"
