#pragma once

#include "core/hooks.h"
#include "core/server.h"

namespace tarvelon {

// The two loopback links to the Services program and the client events.
class ServicesLink : public ServicesHooks {
 public:
  explicit ServicesLink(Server& server);
  ~ServicesLink() override;

 private:
  Server& server_;
};

}  // namespace tarvelon
