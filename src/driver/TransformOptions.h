// The driver's transform options are the node transform lists' own record.
#pragma once

#include "nodes/TransformOptions.h"
