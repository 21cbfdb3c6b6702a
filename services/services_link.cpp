#include "services/services_link.h"

namespace tarvelon {

ServicesLink::ServicesLink(Server& server) : server_(server) { server_.SetServicesHooks(this); }

ServicesLink::~ServicesLink() { server_.SetServicesHooks(nullptr); }

}  // namespace tarvelon
