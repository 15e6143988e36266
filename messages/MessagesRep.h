#ifndef MESSAGES_MESSAGESREP_H
#define MESSAGES_MESSAGESREP_H

#include "messages/Messages.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

/// Every locale with a text table, by code; the code names its data file
/// (messages/data/<code>.txt) and its three fill routines.
#define MORVANE_CATALOG_LOCALES(X)                                                                                    \
    X(en_US) X(ar) X(ca_ES) X(cs_CZ) X(da_DK) X(de_DE) X(el_GR) X(es_ES) X(fi_FI) X(fr_FR) X(he_IL) X(hu_HU) X(id_ID) \
    X(it_IT) X(ja_JP) X(ko_KR) X(ms_MY) X(nb_NO) X(nl_NL) X(pl_PL) X(pt_BR) X(pt_PT) X(ro_RO) X(ru_RU) X(sv_SE)      \
    X(th_TH) X(tl_PH) X(tr_TR) X(uk_UA) X(vi_VN) X(zh_CN) X(zh_TW)

/// One catalog: the texts of one locale name, English first and the locale's
/// tables over them. Built once per resulting locale name and kept for the
/// life of the process, so a returned text never dangles.
class Messages::messages_rep {
public:
    /// One row of a generated text table; length is the text's byte count.
    struct TextRow {
        const char* key;
        const char* text;
        std::size_t length;
    };

    /// Builds the catalog for a locale name; an unsupported name gives the
    /// English texts, the two warning lines and the locale name "en_US".
    explicit messages_rep(const std::string& localeName);
    messages_rep(const messages_rep&) = delete;
    messages_rep& operator=(const messages_rep&) = delete;

    /// The text stored under key, inserted empty when missing (fills only).
    std::string& operator[](const std::string& key) { return texts[key]; }
    /// The lookup: a missing key is logged once per selection of the
    /// catalog and answered with the marker.
    const std::string& getMessage(const char* key);
    /// Starts a new selection of the catalog: every missing key warns again.
    void forgetMisses();
    const std::string& localeName() const { return name; }
    std::size_t size() const { return texts.size(); }
    /// Every key the catalog holds, in byte order.
    std::vector<std::string> keys() const;

#define MORVANE_DECLARE_FILLS(code) void fill_##code##_1(); void fill_##code##_2(); void fill_##code##_3();
    MORVANE_CATALOG_LOCALES(MORVANE_DECLARE_FILLS)
#undef MORVANE_DECLARE_FILLS

private:
    void fillRows(const TextRow* rows, std::size_t count);

    std::map<std::string, std::string> texts;
    std::string name;
    // Marker texts of missing keys, kept for the life of the catalog so that
    // a returned reference never dangles; and the keys warned about since
    // the catalog was last selected.
    std::map<std::string, std::string> missTexts;
    std::set<std::string> warned;
};

#endif
