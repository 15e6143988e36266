/*
 * Defines the virtual destructor of the dialog base out of line.
 */
#include "console/Dialog.h"

Dialog::~Dialog() = default;
