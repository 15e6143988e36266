// The resolution of a changeset over the rules between components.
//
// It is conservative: a component requested before the resolution started is
// never changed by the relation rules, and every other component is changed
// by them at most once; only the radio-group rule rewrites a request, and
// only to a removal. What the rules cannot settle under these limits is not
// retried: it surfaces in the final check as a conflict. Every order is the
// components' creation order, so results and log lines repeat run by run.

#include "common/Log.h"
#include "common/checked_pointer.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "components/ZuRadioGroup.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using CS = ComponentsChangeset;

namespace {

class Resolver : public ComponentManager::Visitor {
public:
    explicit Resolver(ComponentsChangeset* changeset) : changeset(changeset) {}

    void visit(ZuComponent* component) override
    {
        if (component->getInstallMode() == ZuComponent::MODE_ERROR) {
            unavailable.push_back(component);
            return;
        }
        if (changeset->requests.count(component) == 0) {
            pending[component] = true;
        }
    }

    bool resolve()
    {
        CS& cs = *changeset;
        log(Log::debug, "DEBUG: ComponentManager::resolveComponents() before resolve: ", "");
        for (const auto& entry : cs.requests) {
            queue.push_back(entry.first);
            initialChanges.insert(entry.first);
            cs.explicitNames.insert(entry.first->name);
        }
        while (!queue.empty()) {
            ZuComponent* f = queue.front();
            applyRadioRule(f);
            applyRelationRules(f);
            queue.pop_front();
        }
        warnUnavailableRequirements();
        checkPairs();
        log(Log::debug, "DEBUG: ComponentManager::resolveComponents() after resolve: ",
            conflictFound ? "; resolution resulted in conflicts" : "; resolution succeeded");
        return !conflictFound;
    }

private:
    void log(Log::level_t level, const char* prefix, const char* suffix) const
    {
        if (!Log::wants(level)) {
            return;
        }
        std::ostringstream line;
        line << prefix << *changeset << suffix;
        Log::Line(level) << line.str();
    }

    /// The other members of an installed-to-be member's radio group are removed.
    void applyRadioRule(ZuComponent* f)
    {
        CS& cs = *changeset;
        if (f->radioGroup == nullptr || !cs.willBeInstalled(f)) {
            return;
        }
        for (ZuComponent* m : f->radioGroup->members) {
            if (m == f) {
                continue;
            }
            cs.requests[m] = CS::REQ_REMOVE;
            queue.push_back(m);
            if (!m->willBeInstalled() || initialChanges.count(f) != 0) {
                cs.explicitNames.insert(m->name);
            }
            auto it = pending.find(m);
            if (it != pending.end()) {
                it->second = false;
            }
        }
    }

    /// The request the first rule that holds between f and p sets for p;
    /// REQ_UNSPECIFIED when none holds.
    CS::request_mode_t relationRule(ZuComponent* f, ZuComponent* p) const
    {
        const CS& cs = *changeset;
        if (cs.willBeInstalled(f) && f->conflictsWith(p, &cs) && p->willBeInstalled()) {
            return CS::REQ_REMOVE;
        }
        if (cs.willBeInstalledOlder(f) && p->isHardwiredOlder(f, &cs) && p->willBeInstalledNew()) {
            return p->getInstallMode() == ZuComponent::MODE_UPGRADE ? CS::REQ_LEAVE : CS::REQ_REMOVE;
        }
        if (cs.willBeInstalledNew(f) && f->isHardwiredOlder(p, &cs) && p->willBeInstalledOlder()) {
            return CS::REQ_INSTALL;
        }
        if (cs.willBeInstalled(f) && f->needs(p, &cs) && p->willBeNotInstalled()) {
            return CS::REQ_INSTALL;
        }
        if (cs.willBeNotInstalled(f) && p->needs(f, &cs) && p->willBeInstalled()) {
            return CS::REQ_REMOVE;
        }
        return CS::REQ_UNSPECIFIED;
    }

    void applyRelationRules(ZuComponent* f)
    {
        for (auto& entry : pending) {
            if (!entry.second) {
                continue;
            }
            const CS::request_mode_t request = relationRule(f, entry.first);
            if (request == CS::REQ_UNSPECIFIED) {
                continue;
            }
            changeset->requests[entry.first] = request;
            queue.push_back(entry.first);
            entry.second = false;
        }
    }

    /// A requested component that will be installed although a component
    /// it requires is not available: the resolution still succeeds, but
    /// not silently.
    void warnUnavailableRequirements() const
    {
        const CS& cs = *changeset;
        for (const auto& entry : cs.requests) {
            ZuComponent* a = entry.first;
            if (!cs.willBeInstalled(a)) {
                continue;
            }
            for (const ZuComponent* b : unavailable) {
                if (b->getProductId() == a->getProductId() &&
                    std::find(a->requires.begin(), a->requires.end(), b->name) != a->requires.end()) {
                    Log::Line(Log::warning) << "Warning: component '" + a->name + "' requires component '" + b->name +
                                                   "', which is not available";
                }
            }
        }
    }

    bool contradict(ZuComponent* a, ZuComponent* b) const
    {
        const CS& cs = *changeset;
        if (a->needs(b, &cs) && cs.willBeInstalled(a) && cs.willBeNotInstalled(b)) {
            return true;
        }
        if (b->needs(a, &cs) && cs.willBeInstalled(b) && cs.willBeNotInstalled(a)) {
            return true;
        }
        if (a->conflictsWith(b, &cs) && cs.willBeInstalled(a) && cs.willBeInstalled(b)) {
            return true;
        }
        return a->radioGroup != nullptr && a->radioGroup == b->radioGroup && cs.willBeInstalled(a) &&
               cs.willBeInstalled(b);
    }

    /// Stops at the first contradicting pair and reports it.
    void checkPairs()
    {
        CS& cs = *changeset;
        for (const auto& first : cs.requests) {
            for (const auto& second : cs.requests) {
                ZuComponent* a = first.first;
                ZuComponent* b = second.first;
                if (a == b || !contradict(a, b)) {
                    continue;
                }
                conflictFound = true;
                cs.conflictNames.insert(a->name);
                cs.conflictNames.insert(b->name);
                std::string line = "Warning: found inter-component dependencies conflict between " +
                                   described(a) + " and " + described(b) + " while trying to resolve ";
                if (!initialChanges.empty()) {
                    ZuComponent* initial = *initialChanges.begin();
                    line += std::string(CS::getRequestModeName(cs.getRequest(initial))) + " of component '" +
                            initial->name + "'";
                    if (initialChanges.size() > 1) {
                        line += " and " + std::to_string(initialChanges.size() - 1) + " more change(s)";
                    }
                }
                Log::Line(Log::info) << line;
                return;
            }
        }
    }

    std::string described(ZuComponent* component) const
    {
        return "'" + component->name + "' (will be installed: " + (changeset->willBeInstalled(component) ? "1" : "0") +
               ", request = " + CS::getRequestModeName(changeset->getRequest(component)) + ")";
    }

    checked_pointer<ComponentsChangeset> changeset;
    bool conflictFound = false;
    std::deque<ZuComponent*> queue;
    std::map<ZuComponent*, bool, CS::ByCreation> pending;
    std::set<ZuComponent*, CS::ByCreation> initialChanges;
    /// The components in mode error, in walk order.
    std::vector<ZuComponent*> unavailable;
};

}  // namespace

bool ComponentManager::resolveComponents(ComponentsChangeset* changeset) const
{
    Resolver resolver(changeset);
    accept(resolver);
    return resolver.resolve();
}
