#ifndef DRIVER_SHAREDSETTINGS_H
#define DRIVER_SHAREDSETTINGS_H

class Options;

namespace driver {

/// Hands the settings that the catalog readers and the listings consult to
/// their folders, which lie below the settings object. Called once the
/// command line is read and again after the selector words changed them.
void publishSettings(const Options& options);

/// Connects the services that higher folders provide to the lower folders
/// that call them: the reader of bootstrap actions, the progress registry,
/// the extension tool and the source of installed extensions.
/// Called once at start-up.
void connectServices();

}  // namespace driver

#endif
