#pragma once

// The sheet base moved down to the dialogs layer, which the key sheets share.
#include "dialogs/ModalSheet.h"
