#ifndef COMMON_NEEDSELFUPGRADE_H
#define COMMON_NEEDSELFUPGRADE_H

namespace SelfUpgrade {

/// Raised while the catalog is read when it requires another installer
/// version; what to fetch is recorded beside the self-upgrade code. Lives
/// here because the catalog, below the run modes, throws it.
class NeedSelfUpgrade {};

}  // namespace SelfUpgrade

#endif
