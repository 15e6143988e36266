#ifndef COMPONENTS_ZUCOMPNODE_H
#define COMPONENTS_ZUCOMPNODE_H

#include <string>

class Build;

/// One node of the component tree: a component, a sub-group or a radio group.
/// Nodes are held by shared ownership in the tree and compared by identity.
class ZuCompNode {
public:
    virtual ~ZuCompNode();
    /// The one-character mark that listings show for the node.
    virtual char getMark() const = 0;
    /// The display name: the description of the component or group.
    virtual std::string getName() const = 0;
    /// The id of the product whose build declared the node; empty when the
    /// build has no release or the release no product.
    virtual std::string getProductId() const = 0;

protected:
    /// The id of the product of the build's release; empty without either.
    static std::string productIdOf(const Build& build);
};

#endif
