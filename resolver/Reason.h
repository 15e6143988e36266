#ifndef RESOLVER_REASON_H
#define RESOLVER_REASON_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class Dependency;
class Package;

/// Why the resolver rejected a package; held by the black list.
class Reason {
public:
    virtual ~Reason();
    /// The reason's one-line text.
    virtual std::ostream& print(std::ostream& os) const = 0;
    std::string text() const;
};

/// The reason's text, as print writes it.
std::ostream& operator<<(std::ostream& os, const Reason& reason);

/// A requirement without a usable provider.
class ReasonUnresolved : public Reason {
public:
    explicit ReasonUnresolved(std::shared_ptr<Dependency> unresolved);
    std::ostream& print(std::ostream& os) const override;

    std::shared_ptr<Dependency> dependency;
};

/// Two packages that cannot be installed together.
class ReasonClash : public Reason {
public:
    ReasonClash(Package* firstPackage, Package* secondPackage) : first(firstPackage), second(secondPackage) {}
    std::ostream& print(std::ostream& os) const override;

    Package* first;
    Package* second;
};

/// Ready-made report lines.
class ReasonReport : public Reason {
public:
    explicit ReasonReport(std::vector<std::string> reportLines) : lines(std::move(reportLines)) {}
    std::ostream& print(std::ostream& os) const override;

    std::vector<std::string> lines;
};

#endif
