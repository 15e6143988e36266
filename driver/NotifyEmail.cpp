/*
 * Sends the accumulated log text as a mail whose subject tells success from failure, or does
 * nothing without an address. The body is built before the closing log line, so the mail does not
 * contain that line.
 */
#include "driver/NotifyEmail.h"

#include "common/HostInfo.h"
#include "common/Log.h"
#include "common/Mail.h"
#include "driver/Options.h"
#include "messages/Messages.h"

#include <string>

void notifyByEmail(bool success)
{
    const std::string address = Options::instance()->notifyEmail;
    if (address.empty()) {
        return;
    }
    const std::string subject =
        (success ? "The Panel was successfully updated at " : "Failed to update the Panel at ") + hostDisplayName();
    const std::string body = Log::buffer.str() + "\n\n---\n" + Messages::getMessage("Morvane") + ".";
    sendMail(address, subject, body);
    Log::Line(Log::warning) << "A message was sent to " << address;
}
