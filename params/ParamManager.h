#ifndef PARAMS_PARAMMANAGER_H
#define PARAMS_PARAMMANAGER_H

#include "components/ComponentParamsLoader.h"
#include "params/Param.h"

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

/// The parameters of one run (or of one state of the web wizard's
/// selection): the top-level parameters in creation order, the walk over
/// their tree for a visitor, the expansion of defaults and the counts the
/// wizards show. The most recently constructed manager is the current one,
/// which expands the defaults of every parameter.
class ParamManager : public ComponentParamsLoader {
public:
    using params_t = std::vector<std::shared_ptr<Param>>;

    /// Walks the parameters. Every call but visit does nothing by default.
    class Visitor {
    public:
        virtual ~Visitor();
        virtual void begin() {}
        virtual void visit(const std::shared_ptr<Param>& param) = 0;
        virtual void enterSubParams(const std::shared_ptr<Param>&) {}
        virtual void enterBranch(const std::shared_ptr<Param>&, const std::string&) {}
        virtual void leaveBranch(const std::shared_ptr<Param>&, const std::string&) {}
        virtual void leaveSubParams(const std::shared_ptr<Param>&) {}
        virtual void finish() {}
    };

    /// Values by product id and parameter id, as the options hold them.
    using options_t = std::map<std::string, std::map<std::string, std::string>>;

    /// Names by product id.
    using option_names_t = std::map<std::string, std::set<std::string>>;
    /// Names by product id, each with the number of its line in the component options file.
    using option_lines_t = std::map<std::string, std::map<std::string, int>>;

    /// Offers every parameter the value the options hold for its product and
    /// id; refused values are collected one line each. A refused value that
    /// the component options file holds (stored) is not an error of this
    /// run: it is reported once and dropped, so the default applies. A stored
    /// value of a parameter that this run does not change (its component is
    /// installed) is still checked, so that one refused is not kept for ever.
    class ParamLoader : public Visitor {
    public:
        explicit ParamLoader(const options_t& options, option_lines_t stored = option_lines_t())
            : options(options), stored(std::move(stored))
        {
        }
        void visit(const std::shared_ptr<Param>& param) override;
        /// One line per refused value, each ending with "\n".
        const std::string& getErrors() const { return collector; }
        /// The stored values refused, by product id.
        const option_names_t& getDropped() const { return dropped; }

    private:
        /// Reports a refused stored value and notes it as dropped.
        void dropStored(const Param& param, const std::string& productId, int line, const std::string& refusal);

        const options_t& options;
        const option_lines_t stored;
        std::string collector;
        option_names_t dropped;
    };

    /// Collects the values to keep, by product; when it ends it writes the
    /// content of the component options file to its stream: this run's values
    /// first, then the entries of the old file that this run did not write.
    class ParamFileSaver : public Visitor {
    public:
        /// The entries of one section in file order.
        using entries_t = std::vector<std::pair<std::string, std::string>>;
        /// Sections by product id, in byte order of the ids.
        using file_sections_t = std::map<std::string, entries_t>;

        /// old: the sections of the file as it was; dropped: per product, the
        /// ids whose old entries go (this run's secrets, stored values refused).
        ParamFileSaver(std::ostream& out, file_sections_t old, std::map<std::string, std::set<std::string>> dropped);
        ParamFileSaver(const ParamFileSaver&) = delete;
        ParamFileSaver& operator=(const ParamFileSaver&) = delete;
        ~ParamFileSaver() override;
        void visit(const std::shared_ptr<Param>& param) override;

    private:
        std::ostream& out;
        std::map<std::string, std::vector<std::shared_ptr<Param>>> sections;
        file_sections_t old;
        std::map<std::string, std::set<std::string>> dropped;
    };

    /// Writes the set values of each product into the parameters file that
    /// the product's build names.
    class ParamFileExport : public Visitor {
    public:
        /// The parameters file of one product. Its lines are kept in memory
        /// and written by close() to a new file renamed over the path, so that
        /// nothing that already lies at the path is opened or followed.
        class file_t {
        public:
            /// Refuses (logging why) an empty path, a relative path or one
            /// with a ".." component, and an existing entry that is not a
            /// regular file; the lines of a refused file are dropped.
            file_t(const std::string& productId, const std::string& path);
            file_t(const file_t&) = delete;
            file_t& operator=(const file_t&) = delete;
            ~file_t();
            /// Writes the lines with mode 0600; a failure is logged. Once only.
            void close();

            const std::string productId;
            const std::string path;
            std::unique_ptr<std::ostream> o;
            /// The path now holds the lines; device and inode name that file.
            bool written = false;
            dev_t device = 0;
            ino_t inode = 0;

        private:
            bool refused = false;
            bool closed = false;
        };

        ParamFileExport() = default;
        ParamFileExport(const ParamFileExport&) = delete;
        ParamFileExport& operator=(const ParamFileExport&) = delete;
        /// Closes the files not closed yet.
        ~ParamFileExport() override;
        void visit(const std::shared_ptr<Param>& param) override;
        /// Closes every file, in opening order.
        void close();

        std::vector<std::shared_ptr<file_t>> files;
    };

    /// Empty; becomes the current manager.
    ParamManager();
    ParamManager(const ParamManager&) = delete;
    ParamManager& operator=(const ParamManager&) = delete;
    /// Saves the values, removes the files the latest export wrote and stops being the current manager.
    ~ParamManager() override;

    /// Offers the values of componentSettings::componentOptions to the
    /// parameters. Throws one `error` (class 2) listing every refused value
    /// of the command line; the accepted ones are stored by then. A refused
    /// value of the component options file is warned about on the console,
    /// forgotten for the rest of the process and dropped from the file by
    /// the next save: the parameter keeps its default.
    void loadFromOptions();
    /// Keeps this run's values in the component options file of the home
    /// directory, merged with what the file already holds. Never throws.
    void save();
    /// Writes each product's set values into its build's parameters file;
    /// the files written become the export files. Never throws for a file.
    void exportParams();

    /// The most recently constructed manager still alive, or null.
    static ParamManager* current;

    /// Nothing to prepare yet; the run modes call it after construction.
    void prepare() {}

    /// Makes a parameter of every declaration of a component's settings
    /// element, in document order. Throws error (class 1) or tinybind::err for
    /// a faulty declaration; the parameters made before it stay.
    void loadComponentParams(ZuComponent* component, TiXmlElement* settings) override;
    /// Drops the top-level parameters the component owns, with their sub-parameters.
    void dropComponentParams(const ZuComponent* component) override;
    /// Makes the parameter of a group or setting element, attaches it to
    /// parent's branch (the manager's list when parent is empty) and reads
    /// its sub-declarations.
    void create(ZuComponent* component, TiXmlElement* element, const std::shared_ptr<Param>& parent,
                const std::string& branchValue);
    /// The parameter of a setting element, not yet attached.
    std::shared_ptr<Param> createSetting(ZuComponent* component, TiXmlElement* element);
    /// The text of element's children of tag in the current language: the
    /// last child whose lang is the locale, else the first non-empty text.
    static std::string get_localized_text_from_subnode(TiXmlElement* element, const std::string& tag);

    /// Walks the tree for visitor from the start parameter (from the first
    /// one when start is empty): enclosing levels of the start parameter get
    /// their leave calls only. onlyVisible skips hidden and read-only
    /// top-level parameters with everything under them.
    void accept(Visitor& visitor, const std::shared_ptr<Param>& start, bool onlyVisible);

    /// text with built-in keys and references "[id]" to top-level parameters
    /// replaced by their values or expanded defaults. A reference met again
    /// while its own expansion is in progress stays as written.
    std::string expandDefault(const std::string& text);
    /// The default of the parameter id expanded, the parameter counting as in progress.
    std::string expandDefaultOf(const std::string& id, const std::string& text);

    /// Components whose visible top-level parameters are all set (at least one).
    int countConfiguredComponents() const;
    /// Distinct owners of the visible top-level parameters.
    int countComponentsWithParams() const;

    const params_t& getParams() const { return params; }
    const std::vector<std::string>& getExportFiles() const { return exportFiles; }

private:
    void visitParam(Visitor& visitor, const std::shared_ptr<Param>& param, const std::shared_ptr<Param>& start,
                    bool& started);
    /// Whether the parameter is visible for the counts (read-only asked first).
    static bool isVisible(const Param& param);
    const Param* findTopLevel(const std::string& id) const;

    /// A parameters file written by an export, known by its device and inode.
    struct ExportedFile {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    void saveOptionsFile();
    /// Removes the file when the path still names the one the export wrote.
    static void removeExported(const ExportedFile& file);

    params_t params;
    /// Entries of the component options file that loadFromOptions refused.
    option_names_t droppedOptions;
    std::vector<std::string> exportFiles;
    std::vector<ExportedFile> exported;
    /// Ids whose defaults are being expanded, innermost last.
    std::set<std::string> expanding;
    /// Nesting of expandDefault calls.
    std::size_t expansionDepth = 0;
    /// References replaced since the outermost expansion began.
    std::size_t replacements = 0;
};

#endif
