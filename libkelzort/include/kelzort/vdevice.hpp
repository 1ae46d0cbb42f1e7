// A virtual device over one or several physical devices.
#ifndef KELZORT_VDEVICE_HPP
#define KELZORT_VDEVICE_HPP

#include "kelzort/configure_types.h"
#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/export.h"
#include "kelzort/infer_model.hpp"
#include "kelzort/inference_types.h"
#include "kelzort/network_group.hpp"
#include "kelzort/qim.hpp"
#include "kelzort/stream_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelzort {

class KELZORT_API VDevice {
public:
    // The listed devices (device_ids with device_count entries), or the first device_count devices of a scan
    // when device_ids is null. Scheduling NONE or ROUND_ROBIN; the multi-process service is not simulated (60).
    static Expected<std::unique_ptr<VDevice>> create(const kelzo_vdevice_params_t &params);
    // One device chosen by the runtime, with the default parameters.
    static Expected<std::unique_ptr<VDevice>> create();
    static Expected<std::unique_ptr<VDevice>> create(const std::vector<std::string> &device_ids);
    // Whether the runtime reaches its devices through a service over IP (never, in the simulation).
    static bool service_over_ip_mode();

    virtual ~VDevice() = default;
    VDevice(const VDevice &) = delete;
    VDevice &operator=(const VDevice &) = delete;

    // Configures every group of the model (or those named in the map, which then must all exist: else 61).
    // The virtual device keeps the groups alive while it exists.
    virtual Expected<ConfiguredNetworkGroupVector> configure(Qim &qim,
                                                             const NetworkGroupsParamsMap &configure_params = {}) = 0;
    virtual Expected<std::vector<std::reference_wrapper<Device>>> get_physical_devices() const = 0;
    virtual Expected<std::vector<std::string>> get_physical_devices_ids() const = 0;
    virtual Expected<kelzo_stream_interface_t> get_default_streams_interface() const = 0;
    virtual Expected<NetworkGroupsParamsMap> create_configure_params(Qim &qim) const = 0;
    // The default parameters of one group of the model (61 for a name it does not have).
    Expected<ConfigureNetworkParams> create_configure_params(Qim &qim, const std::string &network_group_name) const;
    virtual kelzo_scheduling_algorithm_e get_scheduling_algorithm() const = 0;
    // Keeps one more reference to a group this virtual device configured.
    virtual kelzo_status add_network_group_ref_count(std::shared_ptr<ConfiguredNetworkGroup> network_group) = 0;

    // An infer model over one network group of a model file: "" names the model's only group (2 when it has
    // several), an unknown name gives 61; the file's errors are those of Qim::create. The bytes of a buffer
    // need to stay valid only for the call. The model may outlive the virtual device, but configure() then
    // fails.
    virtual Expected<std::shared_ptr<InferModel>> create_infer_model(const std::string &qim_path,
                                                                     const std::string &network_name = "") = 0;
    virtual Expected<std::shared_ptr<InferModel>> create_infer_model(const MemoryView qim_buffer,
                                                                     const std::string &network_name = "") = 0;

protected:
    VDevice() = default;
};

} // namespace kelzort

#endif
