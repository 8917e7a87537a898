/*
 * Looks up and makes feature models by id through one static table. The model list is expanded
 * twice, first to declare the factories and then to fill the rows with pointers to them, so a line
 * added there reaches make_model, has_model and modelled_ids alike.
 */
#include <algorithm>
#include <iterator>

#include "models/feature_model.h"

namespace ombi::sim::models {

#define OMBI_SIM_MODEL(id, name) std::unique_ptr<feature_model> make_##name##_model();
#include "models/model_list.h"

namespace {

struct model_row {
    std::uint16_t id;
    std::unique_ptr<feature_model> (*make)();
};

const model_row k_model_rows[] = {
#define OMBI_SIM_MODEL(id, name) {id, &make_##name##_model},
#include "models/model_list.h"
};

} // namespace

std::unique_ptr<feature_model> make_model(std::uint16_t feature_id) {
    for (const model_row& row : k_model_rows) {
        if (row.id == feature_id)
            return row.make();
    }
    return nullptr;
}

bool has_model(std::uint16_t feature_id) {
    for (const model_row& row : k_model_rows) {
        if (row.id == feature_id)
            return true;
    }
    return false;
}

std::vector<std::uint16_t> modelled_ids() {
    std::vector<std::uint16_t> ids;
    for (const model_row& row : k_model_rows)
        ids.push_back(row.id);
    // Callers get ascending ids even if a row is out of order in the list.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace ombi::sim::models
