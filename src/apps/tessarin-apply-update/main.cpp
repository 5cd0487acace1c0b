// tessarin-apply-update: carries out a staged update plan once the application has quit,
// then starts the application again. Started detached by the application; see
// coilwork/updater/applier.hpp for the guarantees.
#include <iostream>

#include <CLI/CLI.hpp>

#include "coilwork/updater/applier.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Applies a staged Tessarin update.", "tessarin-apply-update"};
  std::string plan;
  long long wait_pid = 0;
  bool no_restart = false;
  app.add_option("--plan", plan, "the staged plan.json")->required();
  app.add_option("--wait-pid", wait_pid, "wait until this process has ended");
  app.add_flag("--no-restart", no_restart, "do not start the program again");
  CLI11_PARSE(app, argc, argv);

  coilwork::updater::ApplyOptions options;
  if (wait_pid > 0) options.wait_pid = wait_pid;
  options.restart = !no_restart;
  const auto outcome = coilwork::updater::run_applier(plan, options);
  std::cout << coilwork::updater::to_json(outcome).dump() << '\n';
  return outcome.ok ? 0 : 1;
}
