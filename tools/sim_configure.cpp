// kelzort-sim-configure DEVICE_ID [MODEL.qim...]: records the network groups of the given model files, in
// order, as the groups configured on a simulated device (none: the device holds no group), as a configuration
// of that device would (also in being refused while another process uses the device). For tests and
// demonstrations of what a device reports about its configured groups.
#include "kelzort/model_description.hpp"
#include "model/qim_format.hpp"
#include "sim/control/sim_context_switch.hpp"
#include "sim/control/sim_device_use.hpp"
#include "support/regular_file.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelzort-sim-configure DEVICE_ID [MODEL.qim...]\n");
        return 2;
    }
    std::vector<kelzort::sim::ConfiguredGroupRecord> groups;
    for (int i = 2; i < argc; ++i) {
        std::vector<uint8_t> bytes;
        const auto read = kelzort::support::read_regular_file(
            argv[i], kelzort::model::MAX_BODY_SIZE + kelzort::sim::QIM_HEADER_SIZE, bytes);
        std::string error;
        auto model = read.ok() ? kelzort::model::parse(bytes.data(), bytes.size(), &error)
                               : kelzort::Expected<kelzort::model::ModelDescription>(KELZO_OPEN_FILE_FAILURE);
        if (!model) {
            std::fprintf(stderr, "kelzort-sim-configure: cannot load '%s': %s\n", argv[i],
                         read.ok() ? error.c_str() : read.reason().c_str());
            return 1;
        }
        for (const auto &group : model->network_groups) {
            groups.push_back(kelzort::sim::configured_group_record(group));
        }
    }
    // As a configure: refused while another process uses the device.
    auto use = kelzort::sim::DeviceUse::claim(argv[1]);
    if (!use) {
        std::fprintf(stderr, "kelzort-sim-configure: device '%s' is in use by another process (status %d)\n", argv[1],
                     use.status());
        return 1;
    }
    const auto status = kelzort::sim::record_configured_network_groups(argv[1], groups);
    if (KELZO_SUCCESS != status) {
        std::fprintf(stderr, "kelzort-sim-configure: cannot record the configuration (status %d)\n", status);
        return 1;
    }
    return 0;
}
