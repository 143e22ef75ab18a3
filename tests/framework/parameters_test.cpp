// Parameter tables: default values, attribute dictionaries holding exactly
// the attributes set, display names localised on every call, slots by key,
// and the tables that filter classes declare.
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsel/CoreImage.h"

using tamsel::Dictionary;
using tamsel::Parameter;
using tamsel::ParameterAttributes;
using tamsel::ParameterConstant;
using tamsel::Value;

namespace {

class ParametersTest : public LeakCheckedTest {
protected:
  void TearDown() override {
    tamsel::setLocalizationHook(nullptr);
    LeakCheckedTest::TearDown();
  }
};

TEST_F(ParametersTest, DefaultsBecomeValuesOfTheirKind) {
  EXPECT_TRUE(ParameterConstant{}.value().isNone());

  const Value number = ParameterConstant::number(3.5).value();
  EXPECT_EQ(number.kind(), Value::Kind::Number);
  EXPECT_EQ(number.doubleValue(), 3.5);

  const Value flag = ParameterConstant::boolean(true).value();
  EXPECT_EQ(flag.kind(), Value::Kind::Boolean);
  EXPECT_TRUE(flag.boolValue());
  EXPECT_EQ(ParameterConstant::boolean(false).value().kind(), Value::Kind::Boolean);

  const Value color = ParameterConstant::color(0.25, 0.5, 0.75, 0.5).value();
  ASSERT_EQ(color.kind(), Value::Kind::Color);
  EXPECT_EQ(color.colorValue()->red(), 0.25);
  EXPECT_EQ(color.colorValue()->green(), 0.5);
  EXPECT_EQ(color.colorValue()->blue(), 0.75);
  EXPECT_EQ(color.colorValue()->alpha(), 0.5);
}

TEST_F(ParametersTest, DescriptionHoldsExactlyTheAttributesSet) {
  const ParameterAttributes full{.displayName = "Offset",
                                 .type = kCIAttributeTypeDistance,
                                 .minimum = 0,
                                 .maximum = 200,
                                 .sliderMinimum = 1,
                                 .sliderMaximum = 100,
                                 .identity = 0,
                                 .defaultValue = ParameterConstant::number(3)};
  const auto all = tamsel::describeParameter(full);
  EXPECT_EQ(all->size(), 8u);
  EXPECT_EQ(all->get(kCIAttributeDisplayName).stringValue(), "Offset");
  EXPECT_EQ(all->get(kCIAttributeType).stringValue(), kCIAttributeTypeDistance);
  EXPECT_EQ(all->get(kCIAttributeMin).doubleValue(), 0);
  EXPECT_EQ(all->get(kCIAttributeMax).doubleValue(), 200);
  EXPECT_EQ(all->get(kCIAttributeSliderMin).doubleValue(), 1);
  EXPECT_EQ(all->get(kCIAttributeSliderMax).doubleValue(), 100);
  EXPECT_EQ(all->get(kCIAttributeIdentity).kind(), Value::Kind::Number) << "an identity of 0 is still set";
  EXPECT_EQ(all->get(kCIAttributeDefault).doubleValue(), 3);

  const auto typeOnly = tamsel::describeParameter({.type = kCIAttributeTypeAngle});
  EXPECT_EQ(typeOnly->size(), 1u);
  EXPECT_TRUE(typeOnly->contains(kCIAttributeType));

  EXPECT_EQ(tamsel::describeParameter({})->size(), 0u);
}

TEST_F(ParametersTest, DisplayNameLocalisedThroughTheHostOnEveryCall) {
  const ParameterAttributes attributes{.displayName = "Hide Original Content"};
  EXPECT_EQ(tamsel::describeParameter(attributes)->get(kCIAttributeDisplayName).stringValue(), "Hide Original Content");

  std::string language = "de";
  std::string seenValue = "unset", seenTable = "unset";
  tamsel::setLocalizationHook([&](std::string_view key, std::string_view value, std::string_view table) {
    seenValue = value;
    seenTable = table;
    return language + ":" + std::string(key);
  });
  EXPECT_EQ(tamsel::describeParameter(attributes)->get(kCIAttributeDisplayName).stringValue(),
            "de:Hide Original Content");
  EXPECT_EQ(seenValue, "");
  EXPECT_EQ(seenTable, "");
  language = "fr";
  EXPECT_EQ(tamsel::describeParameter(attributes)->get(kCIAttributeDisplayName).stringValue(),
            "fr:Hide Original Content");
}

struct Knobs : CIFilter {
  Value inputRadius;
  Value inputColor;
};

const Parameter kKnobs[] = {
    {"inputRadius",
     &Knobs::inputRadius,
     {.type = kCIAttributeTypeDistance, .defaultValue = ParameterConstant::number(4)}},
    {"inputColor", &Knobs::inputColor, {.defaultValue = ParameterConstant::color(1, 0, 0, 1)}},
};

TEST_F(ParametersTest, TablesAddToACopyAndFindSlots) {
  auto base = Dictionary::make();
  base->set("inputRadius", Value::string("replaced"));
  base->set("inputHideOriginal", Value::boolean(false));

  const auto described = tamsel::describeParameters(*base, kKnobs);
  EXPECT_EQ(described->size(), 3u);
  EXPECT_EQ(described->get("inputRadius").dictionaryValue()->get(kCIAttributeDefault).doubleValue(), 4);
  EXPECT_TRUE(described->get("inputColor").dictionaryValue()->contains(kCIAttributeDefault));
  EXPECT_TRUE(described->contains("inputHideOriginal"));
  EXPECT_EQ(base->get("inputRadius").stringValue(), "replaced") << "the base is not changed";

  Knobs knobs;
  EXPECT_EQ(tamsel::findParameterSlot(knobs, kKnobs, "inputRadius"), &knobs.inputRadius);
  EXPECT_EQ(tamsel::findParameterSlot(knobs, kKnobs, "inputColor"), &knobs.inputColor);
  EXPECT_EQ(tamsel::findParameterSlot(knobs, kKnobs, "inputAngle"), nullptr);
}

// A filter class and a subclass, each declaring its own table.
class BaseKnobs : public CIFilter {
public:
  Value inputImage;
  Value inputAmount;
  BaseKnobs();
};

class MoreKnobs : public BaseKnobs {
public:
  Value inputStrength;
  Value inputLabel;
  MoreKnobs();
};

const Parameter kBaseKnobs[] = {
    {kCIInputImageKey, &BaseKnobs::inputImage},
    {"inputAmount", &BaseKnobs::inputAmount, {.displayName = "Amount", .defaultValue = 1}},
};
const Parameter kMoreKnobs[] = {
    {"inputAmount", &MoreKnobs::inputStrength, {.displayName = "Strength", .defaultValue = 2}},
    {"inputLabel", &MoreKnobs::inputLabel, {}},
};

BaseKnobs::BaseKnobs() { declareParameters(kBaseKnobs); }
MoreKnobs::MoreKnobs() { declareParameters(kMoreKnobs); }

TEST_F(ParametersTest, DeclaredTablesDescribeAndBindTheFilter) {
  std::vector<std::string> localised;
  tamsel::setLocalizationHook([&](std::string_view key, std::string_view, std::string_view) {
    localised.emplace_back(key);
    return std::string(key);
  });
  auto knobs = tamsel::make<MoreKnobs>();

  // The subclass's row replaces its base's under the same key; a row without
  // attributes is not described, one with empty attributes is.
  const auto described = knobs->attributes();
  EXPECT_EQ(described->size(), 2u);
  EXPECT_EQ(described->get("inputAmount").dictionaryValue()->get(kCIAttributeDisplayName).stringValue(), "Strength");
  EXPECT_EQ(described->get("inputLabel").dictionaryValue()->size(), 0u);
  EXPECT_FALSE(described->contains(kCIInputImageKey));
  // Every description localises anew, the base's rows first.
  knobs->customAttributes();
  EXPECT_EQ(localised, (std::vector<std::string>{"Amount", "Strength", "Amount", "Strength"}));

  // Keys reach the last declared field that binds them, the base's rows included.
  auto image = CIImage::emptyImage();
  knobs->setValue(Value(image), kCIInputImageKey);
  EXPECT_EQ(knobs->inputImage.imageValue(), image.get());
  knobs->setDefaults();
  EXPECT_EQ(knobs->inputStrength.doubleValue(), 2);
  EXPECT_TRUE(knobs->inputAmount.isNone());
  EXPECT_TRUE(knobs->valueForKey("inputUnknown").isNone());
}

TEST_F(ParametersTest, BuiltInFiltersDescribeThemselvesInAttributesOnly) {
  for (const char* name : {"CIGaussianBlur", "CIFalseColor", "CIColorMatrix", "CIBlendWithMask"}) {
    auto filter = CIFilter::filterWithName(name);
    EXPECT_TRUE(filter->attributes()->contains(kCIInputImageKey)) << name;
    EXPECT_EQ(filter->customAttributes()->size(), 0u) << name;
  }
}

}  // namespace
