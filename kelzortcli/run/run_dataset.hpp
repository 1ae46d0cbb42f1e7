// What a run prepares before its workers start: input frames, streams and output buffers.
#ifndef KELZORTCLI_RUN_DATASET_HPP
#define KELZORTCLI_RUN_DATASET_HPP

#include "run/run_params.hpp"

#include "kelzort/buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/network_group.hpp"
#include "kelzort/stream.hpp"
#include "kelzort/vstream.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using BufferMap = std::map<std::string, std::shared_ptr<kelzort::Buffer>>;
using InputDataset = std::vector<BufferMap>;
using ConfiguredNetworkGroups = std::vector<std::shared_ptr<kelzort::ConfiguredNetworkGroup>>;

template <typename StreamType>
using StreamsByNetwork = std::map<std::string, std::vector<std::reference_wrapper<StreamType>>>;
template <typename VStreamType>
using VStreamsByNetwork = std::map<std::string, std::vector<VStreamType>>;

// Bytes of one host frame of an input virtual stream in the given user format.
uint32_t get_host_frame_size(const kelzo_vstream_info_t &info, const kelzo_format_t &user_format);
std::map<std::string, std::string> get_input_name_to_file_map(const std::vector<std::string> &input_files);

kelzort::Expected<InputDataset> create_dataset(const ConfiguredNetworkGroups &network_groups,
                                               const RunCommandParams &params);

kelzort::Expected<StreamsByNetwork<kelzort::InputStream>> create_input_streams(kelzort::ConfiguredNetworkGroup &group);
kelzort::Expected<StreamsByNetwork<kelzort::OutputStream>> create_output_streams(
    kelzort::ConfiguredNetworkGroup &group);
kelzort::Expected<VStreamsByNetwork<kelzort::InputVStream>> create_input_vstreams(
    kelzort::ConfiguredNetworkGroup &group, const RunCommandParams &params);
kelzort::Expected<VStreamsByNetwork<kelzort::OutputVStream>> create_output_vstreams(
    kelzort::ConfiguredNetworkGroup &group, const RunCommandParams &params);

kelzort::Expected<BufferMap> create_output_buffers(const StreamsByNetwork<kelzort::OutputStream> &streams);
kelzort::Expected<BufferMap> create_output_buffers(const StreamsByNetwork<kelzort::OutputVStream> &vstreams);

#endif
