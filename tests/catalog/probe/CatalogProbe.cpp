// catalog_probe: a test-only tool that loads catalog pieces and prints them in
// a stable text form, so that fixtures can be compared with golden files.
//
//   catalog_probe buildinf [--ext-catalog-url URL] [--log-level N] <file> [<config>]
//   catalog_probe build-best [--log-level N] --os NAME,VENDOR,VERSION,ARCH,ENV <builds file>
//
// The builds file holds one build a line: name vendor version arch environment
// config, with "-" for an empty field. --os sets the operating-system
// overrides before the system is detected, as the rc file would.
//
// Output goes to stdout. On an `error` the tool prints its full text and
// "class=<name>" on stderr and exits 1; on an XML access failure it prints
// "tinybind::err(<code>): <message>" and exits 2.

#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/BuildList.h"
#include "catalog/CatalogSettings.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"

#include <tinyxml.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string joined(const std::vector<std::string>& list)
{
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        text += (i ? ", " : "") + list[i];
    }
    return text + "]";
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

std::string elementText(const std::shared_ptr<TiXmlElement>& element)
{
    if (!element) {
        return "none";
    }
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element->Accept(&printer);
    return printer.Str();
}

void printPackage(std::ostream& out, const std::string& indent, Package* package)
{
    out << indent << "package " << *package << " type=" << static_cast<char>(package->getType())
        << " file=" << package->getFileName();
    if (package->getType() == Package::TYPE_EXTCATALOG) {
        auto* ext = static_cast<ExtCatalogPackage*>(package);
        out << " code=" << ext->getCode() << " display_name=" << ext->getDisplayName()
            << " download_url=" << ext->getDownloadUrl();
    }
    out << "\n";
}

void printExamine(std::ostream& out, const std::string& indent, const std::vector<BuildInfFile::examine_t>& list)
{
    for (const auto& e : list) {
        out << indent << "examine scope=" << e.scope << " name=" << e.name << " script=" << e.script
            << " launcher=" << e.launcher << " options=" << e.options << " context=" << e.context << "\n";
    }
}

void printOptions(std::ostream& out, const std::string& indent, const std::string& what,
                  const BuildInfFile::package_options_t& options)
{
    for (const auto& entry : options) {
        out << indent << what << " " << entry.first << ":";
        for (const auto& option : entry.second) {
            out << " " << option.first << "=" << option.second;
        }
        out << "\n";
    }
}

void printRepo(std::ostream& out, const std::string& what, const BuildInfFile::repo_t& repo)
{
    out << "repo " << what << ": dir=" << repo.directory << " headers=" << repo.headers_file
        << " persistent=" << flag(repo.persistent) << " yum_id=" << repo.yum_repo_id
        << " yum_name=" << repo.yum_repo_name << "\n";
}

void printGroups(std::ostream& out, const std::string& indent, const std::vector<BuildInfFile::group_t>& groups)
{
    for (const auto& g : groups) {
        out << indent << "group " << g.name << " description=" << g.description << " radio=" << flag(g.radio)
            << " default=" << g.default_member << " members=" << joined(g.members)
            << " switch_rules=" << flag(g.has_switch_rules) << " allowed=[";
        for (std::size_t i = 0; i < g.allowed_switches.size(); ++i) {
            out << (i ? ", " : "") << g.allowed_switches[i].first << "->" << g.allowed_switches[i].second;
        }
        out << "]\n";
        printGroups(out, indent + "  ", g.groups);
    }
}

void printBuildInf(std::ostream& out, const BuildInfFile& b)
{
    out << "config: " << b.config << "\n";
    out << "os: name=" << b.os_name << " vendor=" << b.os_vendor << " version=" << b.os_version
        << " release_name=" << b.os_release_name << " arch=" << b.os_arch << " environment=" << b.environment
        << "\n";
    out << "gx_template: prefix=" << b.gx_template_prefix << " suffix=" << b.gx_template_suffix << "\n";
    out << "apt: repository=" << b.apt_repository << " source=" << b.apt_source
        << " persistent_source=" << b.persistent_apt_source << "\n";
    out << "deprecated: " << b.deprecated << "\n";
    out << "send_feedback: " << flag(b.send_feedback) << "\n";
    out << "uninstall_support: " << flag(b.uninstall_support) << "\n";
    out << "gpgcheck: " << flag(b.gpgcheck) << "\n";
    out << "gpg_public_key: " << b.gpg_public_key << "\n";
    out << "product: id=" << b.product_id << "\n";
    for (const auto& set : b.product_keypackages) {
        out << "  keypackages " << joined(set) << "\n";
    }
    out << "  upgrade_codes " << joined(b.upgrade_codes) << "\n";
    out << "  product_codes " << joined(b.product_codes) << "\n";
    out << "release: id=" << b.release_id << " name=" << b.release_name << " codename=" << b.release_codename
        << " version=" << b.release_version << " upgrade_allowed_from=" << b.upgrade_allowed_from
        << " parameters_file=" << b.parameters_file << "\n";
    printRepo(out, "build", b.build_repo);
    printRepo(out, "updates", b.updates_repo);
    printRepo(out, "thirdparty", b.thirdparty_repo);
    printRepo(out, "extras", b.extras_repo);
    out << "ports_version: " << b.ports_version << "\n";

    for (const auto& c : b.components) {
        out << "component " << c->name << "\n";
        out << "  description: " << c->description << "\n";
        out << "  environment: " << c->environment << "\n";
        out << "  flags: legacy=" << flag(c->legacy) << " component_1=" << flag(c->element_form)
            << " uninstall_support=" << flag(c->uninstall_support) << " hidden=" << flag(c->hidden)
            << " show_installed_hidden=" << flag(c->show_installed_hidden)
            << " deny_implicit_removal=" << flag(c->deny_implicit_removal) << "\n";
        out << "  requires " << joined(c->requires) << "\n";
        out << "  hardwired_with " << joined(c->hardwired_with) << "\n";
        out << "  conflicts " << joined(c->conflicts) << "\n";
        for (const auto& k : c->keypackages) {
            out << "  keypackages key=" << joined(k.keypackages) << " nokey=" << joined(k.nokeypackages)
                << " provide=" << joined(k.keyprovides) << "\n";
        }
        out << "  expackages " << joined(c->expackages) << "\n";
        out << "  rmpackages " << joined(c->rmpackages) << "\n";
        out << "  gxtemplates " << joined(c->gxtemplates) << "\n";
        out << "  version_packages " << joined(c->version_packages) << "\n";
        out << "  classes " << joined(c->classes) << "\n";
        printOptions(out, "  ", "port", c->port_options);
        out << "  bootstrapper " << elementText(c->bootstrapper.element) << "\n";
        for (Package* p : c->bootstrapper.packages) {
            printPackage(out, "    ", p);
        }
        for (Package* p : c->packages) {
            printPackage(out, "  ", p);
        }
        out << "  settings " << elementText(c->settings) << "\n";
        printExamine(out, "  ", c->examine);
    }

    printGroups(out, "", b.groups);
    for (const auto& t : b.insttypes) {
        out << "insttype " << t.name << " description=" << t.description << " components=" << joined(t.components)
            << "\n";
    }
    for (Package* p : b.update_packages) {
        printPackage(out, "update ", p);
    }
    printOptions(out, "", "update_options", b.update_package_options);
    for (Package* p : b.thirdparty_packages) {
        printPackage(out, "thirdparty ", p);
    }
    for (Package* p : b.ext_catalog_packages) {
        printPackage(out, "ext_catalog ", p);
    }
    out << "removable " << joined(b.removable_packages) << "\n";
    out << "force_remove " << joined(b.force_remove_packages) << "\n";
    out << "preferred " << joined(b.preferred_packages) << "\n";
    out << "bootstrapper " << elementText(b.bootstrapper_element) << "\n";
    for (Package* p : b.bootstrapper_packages) {
        printPackage(out, "  ", p);
    }
    printExamine(out, "", b.examine);
}

std::vector<std::string> splitFields(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    if (!text.empty() && text.back() == separator) {
        fields.push_back("");
    }
    return fields;
}

int usage()
{
    std::cerr << "usage: catalog_probe buildinf [--ext-catalog-url URL] [--log-level N] <file> [<config>]\n"
                 "       catalog_probe build-best [--log-level N] --os NAME,VENDOR,VERSION,ARCH,ENV <builds>\n";
    return 64;
}

int buildBest(const std::string& osText, const std::string& file)
{
    std::vector<std::string> os = splitFields(osText, ',');
    if (os.size() != 5) {
        return usage();
    }
    opsysOverrides = OpsysOverrides{os[0], os[1], os[2], os[3], os[4]};
    const Opsys detected = Opsys::get();

    std::ifstream in(file);
    if (!in) {
        std::cerr << "cannot read " << file << "\n";
        return 66;
    }
    BuildList list;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> f;
        std::string word;
        while (words >> word) {
            f.push_back(word == "-" ? std::string() : word);
        }
        if (f.empty()) {
            continue;
        }
        if (f.size() != 6) {
            std::cerr << "bad build line: " << line << "\n";
            return 65;
        }
        auto build = std::make_shared<Build>(nullptr, f[0], f[1], f[2], f[3], "", f[4], f[5], "");
        std::cout << *build << (build->isCompatible(detected) ? " compatible" : " not compatible") << "\n";
        list.add(build);
    }
    std::shared_ptr<Build> best = list.getBestBuild(detected);
    std::cout << "best: ";
    if (best) {
        std::cout << *best << "\n";
    } else {
        std::cout << "none\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    const std::string command = args[0];
    std::vector<std::string> positional;
    std::string osText;
    Log::consoleLevel = Log::notice;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--ext-catalog-url" && i + 1 < args.size()) {
            catalogSettings::extCatalogUrl = args[++i];
        } else if (args[i] == "--log-level" && i + 1 < args.size()) {
            Log::consoleLevel = std::stoi(args[++i]);
        } else if (args[i] == "--os" && i + 1 < args.size()) {
            osText = args[++i];
        } else {
            positional.push_back(args[i]);
        }
    }
    try {
        if (command == "buildinf" && (positional.size() == 1 || positional.size() == 2)) {
            const std::string config = positional.size() == 2 ? positional[1] : positional[0];
            BuildInfFile file(positional[0], config);
            printBuildInf(std::cout, file);
            return 0;
        }
        if (command == "build-best" && positional.size() == 1 && !osText.empty()) {
            return buildBest(osText, positional[0]);
        }
        return usage();
    } catch (const error& e) {
        std::cerr << e.text() << "class=" << errorClassName(e) << "\n";
        return 1;
    } catch (const tinybind::err& e) {
        std::cerr << "tinybind::err(" << e.code << "): " << e.message << "\n";
        return 2;
    }
}
