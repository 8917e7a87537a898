/*
 * Builds the baseline options that tests then adjust: update_service, for one, overwrites the host
 * and key path with its own server and key file.
 */
#include "support/request_options.h"

namespace ferrin_testing {

ferrin::RequestOptions example_options() {
    ferrin::RequestOptions o;
    o.serverHost = "http://127.0.0.1:1";
    o.brand = "Ombrisk";
    o.bu = "peripharo";
    o.appName = "OmbiQuen";
    o.appVersion = "1.2.6024";
    o.prodName = "OmbiQuen";
    o.prodVersion = "1.3.0";
    o.prodExt = "exe";
    o.osFlag = "w10";
    o.osBit = "64";
    o.publicKey = "/nonexistent/key.pem";
    return o;
}

} // namespace ferrin_testing
