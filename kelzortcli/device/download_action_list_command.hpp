// The runtime-data document: the firmware's context-switch action lists of every network group configured
// on a device, with their timestamps, for a run-time profiler. Also the hidden "fw-control action-list".
#ifndef KELZORTCLI_DOWNLOAD_ACTION_LIST_COMMAND_HPP
#define KELZORTCLI_DOWNLOAD_ACTION_LIST_COMMAND_HPP

#include "device_command.hpp"

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {
class ConfiguredNetworkGroup;
}

// Context kinds as the device numbers them.
enum ContextActionListType : uint8_t {
    CONTEXT_TYPE_PRELIMINARY = 0,
    CONTEXT_TYPE_DYNAMIC = 1,
    CONTEXT_TYPE_BATCH_SWITCHING = 2,
    CONTEXT_TYPE_ACTIVATION = 3,
};

// One decoded action, with how many bytes it occupies and, for a repeated action, what follows it.
struct DecodedAction {
    nlohmann::ordered_json action;
    size_t length = 0; // header and payload for a main action; the payload alone for a sub-action
    bool is_repeated = false;
    uint8_t repeat_count = 0;
    uint8_t sub_action_type = 0;
};

class DownloadActionListCommand : public DeviceCommand {
public:
    static constexpr size_t ACTION_HEADER_SIZE = 5;
    static constexpr uint8_t ACTION_TYPE_COUNT = 45;
    static constexpr uint8_t REPEATED_ACTION = 24;
    static constexpr size_t MAX_ACTION_LIST_SIZE = 65535;
    static constexpr uint16_t DOWNLOAD_MAX_SIZE = 10000;

    explicit DownloadActionListCommand(CLI::App &parent_app);

    using DeviceCommand::execute;

    // The whole document for one device, written to output_path (used by "run" and by the command itself).
    static kelzo_status execute(kelzort::Device &device, const std::string &output_path,
                                const std::vector<std::shared_ptr<kelzort::ConfiguredNetworkGroup>> &network_groups,
                                const std::string &qim_path);
    // Appends one measured run of a group to the document's "runs".
    static kelzo_status execute(kelzort::Device &device, std::shared_ptr<kelzort::ConfiguredNetworkGroup> network_group,
                                uint16_t batch_size, nlohmann::ordered_json &document, double fps,
                                uint32_t network_group_index);

    static kelzort::Expected<nlohmann::ordered_json> init_json_object(kelzort::Device &device,
                                                                      const std::string &qim_path);
    static kelzo_status write_to_json(const nlohmann::ordered_json &document, const std::string &output_path);
    // Writes to a temporary file beside output_path and renames it, so a failure leaves no half document.
    static kelzo_status write_json(const nlohmann::ordered_json &document, const std::string &output_path, int indent);
    static kelzo_status set_timestamp_batch(kelzort::Device &device, uint16_t batch_index);

    static kelzort::Expected<nlohmann::ordered_json> parse_qim_metadata(const std::string &qim_path);
    static kelzort::Expected<std::string> calc_md5_hexdigest(const std::string &file_path);
    static kelzort::Expected<nlohmann::ordered_json> parse_network_groups(
        kelzort::Device &device, const std::vector<std::shared_ptr<kelzort::ConfiguredNetworkGroup>> &network_groups);
    static kelzort::Expected<nlohmann::ordered_json> parse_network_group(
        kelzort::Device &device, const std::shared_ptr<kelzort::ConfiguredNetworkGroup> &network_group,
        uint32_t network_group_index);

    // Downloads one context's action list and decodes it.
    static kelzort::Expected<nlohmann::ordered_json> parse_context(kelzort::Device &device,
                                                                   uint32_t network_group_index, uint8_t context_type,
                                                                   uint16_t context_index,
                                                                   const std::string &context_name);
    // The context object for a list already at hand.
    static kelzort::Expected<nlohmann::ordered_json> decode_context(kelzort::MemoryView action_list,
                                                                    uint32_t base_address, uint32_t batch_counter,
                                                                    uint32_t idle_time,
                                                                    const std::string &context_name);
    // The main action whose header starts at `offset`; the list's end bounds every read.
    static kelzort::Expected<DecodedAction> parse_single_action(uint32_t base_address, kelzort::MemoryView action_list,
                                                                size_t offset);
    // Decodes the payload at `payload` (with `available` readable bytes), found at `payload_offset` in the list.
    static kelzort::Expected<DecodedAction> decode_action_payload(uint32_t base_address, const uint8_t *payload,
                                                                  size_t available, size_t payload_offset,
                                                                  uint8_t action_type, uint32_t timestamp,
                                                                  uint32_t sub_action_index, bool is_sub_action);
    // The action type's name; a code without a name gets the first type's name.
    static const char *action_type_name(uint8_t action_type);
    // The bytes that follow the header of an action of this type; 0 for codes that are not action types.
    static size_t action_payload_size(uint8_t action_type);

protected:
    kelzo_status execute_on_device(kelzort::Device &device) override;

private:
    std::string m_output_file_path;
};

#endif
