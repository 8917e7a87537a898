#pragma once

// The brand fetch lives within the process-wide settings store's life: it stores what the brand
// service answers, so it must be over before the store goes.

namespace ombi::app_config::brand_fetch {

// The store is there (settings::on_create): get_brand() may start a fetch.
void open();
// The store goes (settings::on_destroy): a running fetch is given up and waited for (it ends at
// once), nothing is stored from it, and no other starts until the next open().
void close();

} // namespace ombi::app_config::brand_fetch
