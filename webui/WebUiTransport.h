#ifndef WEBUI_WEBUITRANSPORT_H
#define WEBUI_WEBUITRANSPORT_H

/// The transport between the web server process and the web wizard back
/// end. Until the web wizard lands, only its time-out type exists.
class WebUiTransport {
public:
    /// No request arrived for the inactivity limit; the web wizard ends.
    class timeout {};
};

#endif
