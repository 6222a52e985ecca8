// Page-engine helpers: the control-library table, the property bag, escaping and names.
#pragma once

#include "kvEscape.h"
#include "kvHelpers.h"
#include "kvPropBag.h"
#include "kvVclTable.h"
