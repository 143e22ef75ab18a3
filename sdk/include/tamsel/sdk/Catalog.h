// The bundle's filters and their parameter descriptions as JSON, the text
// that `tamsel list --json` and `tamsel describe --json` print.
#pragma once

#include <string>

#include "tamsel/sdk/Session.h"

namespace tamsel::sdk {

// An array of objects with "class", "alias", "displayName" (translated)
// and "category", in the bundle's order; indented by two, no final newline.
std::string filtersJson(const Session& session);

// One object per parameter key of `entry`'s filter, each keyed by the
// attribute constants' names ("kCIAttributeDefault"); colours and vectors as
// arrays of four numbers. Indented by two, no final newline.
std::string describeJson(const Session& session, const FilterEntry& entry);

}  // namespace tamsel::sdk
