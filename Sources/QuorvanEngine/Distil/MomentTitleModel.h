// The seam to the local model that names moments: one definition for the engine and the
// daemon's model layer, kept in TitleModels.h.
#pragma once

#include "QuorvanEngine/Distil/TitleModels.h"
