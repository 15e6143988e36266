#ifndef WEBPAGES_PARAMSPAGE_H
#define WEBPAGES_PARAMSPAGE_H

#include <string>

class TiXmlElement;

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/cp.html": the parameters the selected components declare, as a form of
/// typed rows, with a generated script that enables a boolean's dependents
/// only while it is ticked and shows only the chosen enumeration value's
/// block. A refused value comes back with the row marked and its error text.
void componentParamsPage(zuhttpd::HandlerArg* arg);

/// The page's form as a set_component_params request; leaves the back end's
/// answer. A password field that comes back empty keeps the stored value
/// (password fields are rendered empty, so the stored secret never reaches
/// the browser), and an unticked box, which the browser does not post, is
/// sent as "false".
void componentParamsPost(zuhttpd::HandlerArg* arg, std::string& answer);

/// The name of the page's script function of a field: every character
/// outside [A-Za-z0-9_] written as "_" and two hexadecimal digits.
std::string scriptNameOf(const std::string& field);

}  // namespace webpages

#endif
