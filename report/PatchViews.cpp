/*
 * Gives the destructors of the two view interfaces their one out-of-line definition.
 */
#include "report/PatchViews.h"

AppliedPatchesView::~AppliedPatchesView() = default;

AvailablePatchesView::~AvailablePatchesView() = default;
