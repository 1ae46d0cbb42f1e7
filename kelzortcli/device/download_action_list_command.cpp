/*
 * Builds the JSON runtime-data document for a run-time profiler from a device's context action
 * lists. init_json_object writes the header: version, creation time, clock rate in MHz, and
 * optionally the qim path with its MD5. parse_network_groups then visits every network group the
 * device reports. For each one, parse_network_group downloads and decodes its activation,
 * preliminary, dynamic and batch-switching contexts through parse_context. The path overload of
 * execute writes the finished document to disk, while the other overload appends one measured run
 * to "runs". The "action-list" subcommand calls the path overload with no group objects and no
 * qim.
 */
#include "device/download_action_list_command.hpp"

#include "cli_common.hpp"
#include "cli_extensions.hpp"
#include "json_output.hpp"

#include "common/check.hpp"
#include "common/file_utils.hpp"
#include "common/hex_string.hpp"
#include "common/md5.hpp"
#include "common/utf8_text.hpp"

#include "kelzort/network_group.hpp"
#include "kelzort/qim.hpp"

#include <fmt/format.h>

#include <iostream>

namespace {

// Fixed clock value used for KELZO9H; every other architecture reads its rate from the device
// instead.
constexpr uint32_t CLOCK_CYCLE_MHZ_KELZO9H = 200;
// Divisor for the device's reported core clock rate: a rate of 400000000 gives 200 in
// "clock_cycle_MHz", and integer division drops any remainder.
constexpr uint32_t HZ_PER_CLOCK_CYCLE_MHZ = 2000000;

// The accumulator's mean, or -1.0 when it has none.
double mean_or_unknown(const kelzort::AccumulatorPtr &accumulator)
{
    if (!accumulator) {
        return -1.0;
    }
    const auto mean = accumulator->mean();
    // -1.0 matches the placeholder parse_network_group writes, so a missing mean and an unknown
    // group look the same in the output.
    return mean ? mean.value() : -1.0;
}

} // namespace

DownloadActionListCommand::DownloadActionListCommand(CLI::App &parent_app)
    : DeviceCommand(parent_app.add_subcommand("action-list", "Download action list data, for run time profiler"))
{
    // Defaults to runtime_data.json, and the validator rejects any path that does not end in
    // .json.
    app->add_option("--output-file", m_output_file_path, "Output file path")
        ->default_val("runtime_data.json")
        ->check(FileSuffixValidator(".json"));
}

kelzo_status DownloadActionListCommand::execute_on_device(kelzort::Device &device)
{
    // Fails before any device access when no specific device id was given.
    CHECK_SUCCESS(validate_specific_device_is_given(),
                  "'fw-control action-list' command should get a specific device-id.");
    // An empty group list gives every group a null pointer, so their mean times stay -1, and an
    // empty qim path leaves "qim" as an empty object.
    return execute(device, m_output_file_path, {}, "");
}

kelzo_status DownloadActionListCommand::execute(
    kelzort::Device &device, const std::string &output_path,
    const std::vector<std::shared_ptr<kelzort::ConfiguredNetworkGroup>> &network_groups, const std::string &qim_path)
{
    // Both parts are built before anything is written, so a failed header or group download leaves
    // no file behind.
    auto document = init_json_object(device, qim_path);
    CHECK_EXPECTED(document);
    auto groups = parse_network_groups(device, network_groups);
    CHECK_EXPECTED(groups);
    (*document)["network_groups"] = groups.release();

    // Flushed so the message shows while the write runs; "done." is printed only if the write
    // succeeds.
    std::cout << "> Writing action list to '" << output_path << "'... " << std::flush;
    CHECK_SUCCESS(write_json(*document, output_path, 4));
    std::cout << "done." << std::endl;
    return KELZO_SUCCESS;
}

kelzo_status DownloadActionListCommand::execute(kelzort::Device &device,
                                                std::shared_ptr<kelzort::ConfiguredNetworkGroup> network_group,
                                                uint16_t batch_size, nlohmann::ordered_json &document, double fps,
                                                uint32_t network_group_index)
{
    auto group = parse_network_group(device, network_group, network_group_index);
    CHECK_EXPECTED(group);
    // parse_network_group wraps its object in a one-element array, and this copies that single
    // element out.
    auto run = (*group)[0];
    // These overwrite the -1 placeholders that parse_network_group sets.
    run["batch_size"] = batch_size;
    run["fps"] = fps;
    // Guards documents not built by init_json_object: operator[] inserts a null "runs" when it is
    // missing, and pushing onto it needs an array.
    if (document["runs"].is_null()) {
        document["runs"] = nlohmann::ordered_json::array();
    }
    document["runs"].push_back(std::move(run));
    return KELZO_SUCCESS;
}

kelzort::Expected<nlohmann::ordered_json> DownloadActionListCommand::init_json_object(kelzort::Device &device,
                                                                                      const std::string &qim_path)
{
    auto creation_time = CliCommon::current_time_to_string();
    CHECK_EXPECTED(creation_time);
    auto architecture = device.get_architecture();
    CHECK_EXPECTED(architecture);

    // KELZO9H skips the extended-information query entirely; other architectures fail the whole
    // document if that query fails.
    uint32_t clock_cycle_mhz = CLOCK_CYCLE_MHZ_KELZO9H;
    if (KELZO_ARCH_KELZO9H != architecture.value()) {
        auto info = device.get_extended_device_information();
        CHECK_EXPECTED(info);
        clock_cycle_mhz = info->neural_network_core_clock_rate / HZ_PER_CLOCK_CYCLE_MHZ;
    }

    nlohmann::ordered_json document;
    document["version"] = "2.0";
    document["creation_time"] = creation_time.release();
    document["clock_cycle_MHz"] = clock_cycle_mhz;
    // Stays an empty object unless a qim path is given; a qim that fails to load or hash fails the
    // whole document.
    document["qim"] = nlohmann::ordered_json::object();
    if (!qim_path.empty()) {
        auto metadata = parse_qim_metadata(qim_path);
        CHECK_EXPECTED(metadata);
        document["qim"] = metadata.release();
    }
    // Starts empty; the run overload of execute appends to it.
    document["runs"] = nlohmann::ordered_json::array();
    return document;
}

kelzo_status DownloadActionListCommand::write_to_json(const nlohmann::ordered_json &document,
                                                      const std::string &output_path)
{
    // Same output and write as the tail of the path overload of execute, for a document built
    // elsewhere.
    std::cout << "> Writing action list to '" << output_path << "'... " << std::flush;
    CHECK_SUCCESS(write_json(document, output_path, 4));
    std::cout << "done." << std::endl;
    return KELZO_SUCCESS;
}

kelzo_status DownloadActionListCommand::write_json(const nlohmann::ordered_json &document,
                                                   const std::string &output_path, int indent)
{
    return write_json_file(document, output_path, indent, KELZO_INTERNAL_FAILURE);
}

kelzo_status DownloadActionListCommand::set_timestamp_batch(kelzort::Device &device, uint16_t batch_index)
{
    return device.set_context_action_list_timestamp_batch(batch_index);
}

kelzort::Expected<nlohmann::ordered_json> DownloadActionListCommand::parse_qim_metadata(const std::string &qim_path)
{
    {
        // The scoped block only checks that the qim loads, and the object is destroyed before the
        // file is read again for hashing.
        auto qim = kelzort::Qim::create(qim_path);
        CHECK(qim.has_value(), KELZO_INTERNAL_FAILURE, "Qim '{}' is not valid", qim_path);
    }
    // The hash covers the file's raw bytes.
    auto digest = calc_md5_hexdigest(qim_path);
    CHECK_EXPECTED(digest);

    nlohmann::ordered_json metadata;
    // The JSON library refuses text that is not UTF-8: a path of other bytes is written with them replaced.
    metadata["path"] = kelzort::valid_utf8(qim_path);
    metadata["file_hash"] = digest.release();
    return metadata;
}

kelzort::Expected<std::string> DownloadActionListCommand::calc_md5_hexdigest(const std::string &file_path)
{
    // The whole file is read into memory and hashed in a single update call.
    auto content = kelzort::read_binary_file(file_path, kelzort::BufferStorageParams());
    CHECK_EXPECTED(content);

    MD5_SUM_t digest{};
    Md5Context context{};
    md5_init(&context);
    md5_update(&context, content->data(), content->size());
    md5_final(digest, &context);
    // Hex text of the digest, with an empty separator between bytes.
    return bytes_to_hex_string(digest, MD5_DIGEST_LENGTH, false, "");
}

kelzort::Expected<nlohmann::ordered_json> DownloadActionListCommand::parse_network_groups(
    kelzort::Device &device, const std::vector<std::shared_ptr<kelzort::ConfiguredNetworkGroup>> &network_groups)
{
    // The device's count list, not the caller's vector, decides how many groups appear. Extra
    // entries in the vector are ignored, and missing ones become null pointers: with 2 groups on
    // the device and 1 given, group 1 has no mean times.
    auto counts = device.get_number_of_dynamic_contexts_per_network_group();
    CHECK_EXPECTED(counts);

    // Pushing onto null turns the value into an array, so a device reporting no groups yields
    // "network_groups": null. Each element is itself a one-element array from parse_network_group.
    nlohmann::ordered_json result = nullptr;
    for (uint32_t i = 0; i < counts->size(); ++i) {
        const auto group = (i < network_groups.size()) ? network_groups[i] : nullptr;
        auto parsed = parse_network_group(device, group, i);
        CHECK_EXPECTED(parsed);
        result.push_back(parsed.release());
    }
    return result;
}

kelzort::Expected<nlohmann::ordered_json> DownloadActionListCommand::parse_network_group(
    kelzort::Device &device, const std::shared_ptr<kelzort::ConfiguredNetworkGroup> &network_group,
    uint32_t network_group_index)
{
    // Queried again on every call, so the run overload of execute can also use this method on its
    // own.
    auto counts = device.get_number_of_dynamic_contexts_per_network_group();
    CHECK_EXPECTED(counts);
    // Never read the count list past its end: an index the device does not have is the caller's error.
    CHECK(network_group_index < counts->size(), KELZO_INVALID_ARGUMENT,
          "Network group index {} is out of range, the device has {} network groups", network_group_index,
          counts->size());

    // -1 marks values not known here; callers with measurements overwrite batch_size and fps.
    nlohmann::ordered_json group;
    group["batch_size"] = -1;
    group["mean_activation_time_ms"] = -1;
    group["mean_deactivation_time_ms"] = -1;
    group["network_group_id"] = network_group_index;
    group["fps"] = -1;
    group["contexts"] = nlohmann::ordered_json::array();

    // Activation and deactivation means come only from a group object; without one they stay -1.
    if (network_group) {
        group["mean_activation_time_ms"] = mean_or_unknown(network_group->get_activation_time_accumulator());
        group["mean_deactivation_time_ms"] = mean_or_unknown(network_group->get_deactivation_time_accumulator());
    }

    auto &contexts = group["contexts"];
    // Each context is appended in call order, and the first failing download aborts the whole
    // group.
    auto add_context = [&](uint8_t type, uint16_t index, const std::string &name) -> kelzo_status {
        auto context = parse_context(device, network_group_index, type, index, name);
        CHECK_EXPECTED(context);
        contexts.push_back(context.release());
        return KELZO_SUCCESS;
    };
    // The fixed order is activation, preliminary, dynamic_0 up to dynamic_(n-1), then
    // batch_switching: a count of 3 gives 6 contexts.
    CHECK_SUCCESS(add_context(CONTEXT_TYPE_ACTIVATION, 0, "activation"));
    CHECK_SUCCESS(add_context(CONTEXT_TYPE_PRELIMINARY, 0, "preliminary"));
    for (uint16_t i = 0; i < (*counts)[network_group_index]; ++i) {
        CHECK_SUCCESS(add_context(CONTEXT_TYPE_DYNAMIC, i, fmt::format("dynamic_{}", i)));
    }
    CHECK_SUCCESS(add_context(CONTEXT_TYPE_BATCH_SWITCHING, 0, "batch_switching"));

    return nlohmann::ordered_json::array({group});
}

kelzort::Expected<nlohmann::ordered_json> DownloadActionListCommand::parse_context(kelzort::Device &device,
                                                                                   uint32_t network_group_index,
                                                                                   uint8_t context_type,
                                                                                   uint16_t context_index,
                                                                                   const std::string &context_name)
{
    // Filled in by the device call and passed on to decode_context.
    uint32_t base_address = 0;
    uint32_t batch_counter = 0;
    uint32_t idle_time = 0;
    // DOWNLOAD_MAX_SIZE (10000) is passed as the download size limit.
    auto action_list = device.download_context_action_list(
        network_group_index, context_type, context_index, &base_address, &batch_counter, &idle_time, DOWNLOAD_MAX_SIZE);
    CHECK_EXPECTED(action_list);
    auto context = decode_context(action_list->as_view(), base_address, batch_counter, idle_time, context_name);
    CHECK_EXPECTED(context);
    return context;
}
