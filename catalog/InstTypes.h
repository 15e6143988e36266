#ifndef CATALOG_INSTTYPES_H
#define CATALOG_INSTTYPES_H

#include <cstdint>
#include <string>
#include <vector>

class Build;

/// The installation types (named presets of components) of every product
/// whose build was loaded for a fresh installation, grouped by product in the
/// order of their first type's arrival. Filled by the build loader, looked up
/// by the command line's installation-type options and by the wizards.
/// Entries and types are never removed or changed once added.
class InstTypes {
public:
    /// Kinds of installation type.
    enum : std::uint32_t { kindListed = 0, kindFull = 1, kindCustom = 2 };

    struct insttype_t {
        /// The first name is the display name; any of them finds the type.
        std::vector<std::string> names;
        std::string description;
        std::uint32_t kind = kindListed;
        /// The preset; empty for the "Full" and "Custom" kinds.
        std::vector<std::string> components;
    };

    struct product_t {
        std::string id;
        std::string name;
        std::vector<insttype_t> types;
    };

    using products_t = std::vector<product_t>;
    using const_iterator = products_t::const_iterator;

    /// Appends a copy of type to the entry of the product of build's release
    /// (made when missing). An internal error for a type without a name or a
    /// listed type without components.
    void add(const Build& build, const insttype_t& type);
    /// The entry of the product, or end(); never fails.
    const_iterator findProduct(const std::string& productId) const;
    /// The entry of the product; `error` (class 3) when there is none.
    const product_t& getProduct(const std::string& productId) const;
    /// The first type of entry that has name among its names (exact
    /// comparison); `error` (class 3) for an empty or unknown name.
    static const insttype_t& getType(const product_t& entry, const std::string& name);

    const_iterator begin() const { return products.begin(); }
    const_iterator end() const { return products.end(); }
    bool empty() const { return products.empty(); }
    std::size_t size() const { return products.size(); }

private:
    products_t products;
};

#endif
