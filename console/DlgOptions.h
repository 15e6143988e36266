#ifndef CONSOLE_DLGOPTIONS_H
#define CONSOLE_DLGOPTIONS_H

#include "common/checked_pointer.h"
#include "console/Dialog.h"

class ParamManager;

/// The parameter page's model: the parameters of the selected components.
class DlgOptions : public Dialog {
public:
    explicit DlgOptions(ParamManager* params) : params(params) {}

    /// Using it while null is an internal error.
    checked_pointer<ParamManager> params;
};

#endif
