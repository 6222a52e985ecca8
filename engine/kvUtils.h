// Page rendering: a live form into its page through the control libraries.
#pragma once

#include "kvControlTree.h"
#include "kvPage.h"
#include "kvPageLists.h"
#include "kvPageScript.h"
#include "kvUpdate.h"
