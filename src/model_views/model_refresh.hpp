// Reading a provider again: the inspection task over the backend
// controller, for the Model tab's refresh action and the self-checks that
// hold no views (the views' own refresh is the hub's, model_refresh.cpp).
// Main thread only.
#pragma once

#include "async/task.hpp"
#include "backends/backend_controller.hpp"
#include "backends/backend_port.hpp"

#include <memory>
#include <string>

namespace vesk {

// Inspects the package's provider over the controller, in `scope`; nothing
// without a backend, an entry or a ticket.
void start_provider_inspection(const std::shared_ptr<BackendController>& controller,
                               const std::string& package, TaskScope& scope);

Task<void> run_provider_inspection(std::shared_ptr<BackendPort> port, ProviderSlot slot,
                                   InspectionTicket ticket,
                                   std::weak_ptr<BackendController> controller);

} // namespace vesk
