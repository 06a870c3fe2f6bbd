// The counters' fixed table, shared by the store, its updates and its dumps.
#pragma once
#include "constants.h"

#include <cstddef>

namespace counters {

struct Column {
    const char* name;          // column and counter name
    const DYNAMIC_MASK* mask;  // its field mask, flag = mask index
    int position;              // record position
};

// In mask-index order (the table's column order).
extern const Column kColumns[39];
// Mask indices in the column order of the creating statement.
extern const int kTableOrder[39];
// Mask indices in the order of the save and the load.
extern const int kSaveOrder[39];

// The mask index of the counter whose mask equals `field`, or -1.
int indexOf(const DYNAMIC_MASK& field);

}  // namespace counters
