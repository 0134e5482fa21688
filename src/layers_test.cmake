# Runs the layer check (layers.cmake) on small trees that each break one rule, on one that keeps
# them all, and on the project's own:
#   cmake -DSCRIPT=layers.cmake -DROOT=<source tree> -DGENERATED=<build>/generated
#         -DSCRATCH=<dir> -P this file
# Each broken tree must be refused with a message that names its file, its include and the rule.

file(REMOVE_RECURSE "${SCRATCH}")

# Writes the tree of case name from pairs of a path (below the tree; "generated/..." for the
# build tree's generated headers) and its content, and checks it.
function(check name code_var message_var)
  set(tree "${SCRATCH}/${name}")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs path content)
    file(WRITE "${tree}/${path}" "${content}\n")
  endwhile()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${tree}" "-DGENERATED=${tree}/generated"
                          -P "${SCRIPT}"
                  RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  string(REPLACE "\n" " " err "${err}")
  string(REGEX REPLACE " +" " " err "${err}")
  set(${code_var} "${code}" PARENT_SCOPE)
  set(${message_var} "${err}" PARENT_SCOPE)
endfunction()

function(expect_refused name fragment)
  check("${name}" code err ${ARGN})
  if(code EQUAL 0)
    message(SEND_ERROR "${name}: accepted")
  else()
    string(FIND "${err}" "${fragment}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused without \"${fragment}\": ${err}")
    endif()
  endif()
endfunction()

# name, what the message must say, the tree
expect_refused(up [[src/platform/random.cpp: #include "workflow/output.h": platform may include only base, platform]]
  src/platform/random.cpp [[#include "workflow/output.h"]])
expect_refused(across [[src/state/temporaries.cpp: #include "service/environment_table.h": state may include]]
  src/state/temporaries.cpp [[#include "service/environment_table.h"]])
expect_refused(seam [[src/state/owner_only.cpp: #include "platform/posix/posix.h": product code outside platform/posix reaches the system through the seams]]
  src/state/owner_only.cpp [[#include "platform/posix/posix.h"]])
expect_refused(halves [[src/platform/posix/file_system.cpp: #include "platform/windows/win32.h": platform/posix may include only base, platform, platform/posix]]
  src/platform/posix/file_system.cpp [[#include "platform/windows/win32.h"]])
expect_refused(product_uses_helper [[src/service/client.cpp: #include "testing/fake_clock.h": product code never includes the test helpers]]
  src/service/client.cpp [[#include "testing/fake_clock.h"]]
  src/testing/fake_clock.h [[#include "platform/clock.h"]])
expect_refused(test_across [[src/state/records_test.cpp: #include "service/attempt.h": a test in state may reach base, platform, platform/posix, platform/windows, state,]]
  src/state/records_test.cpp [[#include "service/attempt.h"]])
expect_refused(test_through_helper [[src/state/config_test.cpp: #include "testing/bench.h": it brings service (src/testing/bench.h includes "service/client.h")]]
  src/state/config_test.cpp [[#include "testing/bench.h"]]
  src/testing/bench.h [[#include "platform/platform.h"
#include "service/client.h"]])
expect_refused(test_through_helpers [[src/service/call_test.cpp: #include "testing/outer.h": it brings workflow (src/testing/inner.h includes "workflow/connect.h")]]
  src/service/call_test.cpp [[#include "testing/outer.h"]]
  src/testing/outer.h [[#include "testing/inner.h"]]
  src/testing/inner.h [[#include "workflow/connect.h"]])
expect_refused(helper_source [[src/testing/bench_posix.cpp: #include "workflow/connect.h": a source of src/testing/ may use base, platform and its halves, and beyond that only what src/testing/bench.h brings (platform)]]
  src/testing/bench.h [[#include "platform/platform.h"]]
  src/testing/bench_posix.cpp [[#include "testing/bench.h"
#include "workflow/connect.h"]])
expect_refused(relative [[src/platform/trace.cpp: #include "../front/run.h": platform may include]]
  src/platform/trace.cpp [[#include "../front/run.h"]]
  src/front/run.h "")
expect_refused(angle [[src/base/json.cpp: #include <workflow/output.h>: base may include only base]]
  src/base/json.cpp [[#include <workflow/output.h>]])
expect_refused(generated [[<generated>/platform/table.h: #include "service/client.h": platform may include]]
  generated/platform/table.h [[#include "service/client.h"]])
expect_refused(generated_included [[src/platform/trace.cpp: #include "service/environments.h": platform may include]]
  src/platform/trace.cpp [[#include "service/environments.h"]]
  generated/service/environments.h "")
expect_refused(windows_half [[src/platform/windows/trace_file.cpp: #include "state/config.h": platform/windows may include]]
  src/platform/windows/trace_file.cpp [[#include "state/config.h"]])
expect_refused(unknown_folder [[src/extra/x.cpp is in no layer]]
  src/extra/x.cpp "")

# What the rules allow, from each side.
check(allowed code err
  src/front/run.cpp [[#include "workflow/connect.h"
#include "service/client.h"
#include <string>
#include "platform/system.h"]]
  src/workflow/connect.cpp [[#include "state/config.h"
#include "service/client.h"]]
  src/platform/posix/file_system.cpp [[#include "platform/posix/posix.h"
#include "platform/file_system.h"]]
  src/platform/posix/posix.h [[#include "base/error.h"]]
  src/state/windows_owner_only_test.cpp [[#include "state/owner_only.h"
#include "platform/windows/security.h"
#include "testing/windows_objects.h"]]
  src/testing/windows_objects.h [[#include "platform/windows/win32.h"
#include "testing/temp_dir.h"]]
  src/testing/temp_dir.h ""
  src/testing/temp_dir_windows.cpp [[#include "testing/temp_dir.h"
#include "platform/windows/win32.h"]]
  src/testing/workflow_fixture.h [[#include "workflow/connect.h"]]
  src/testing/workflow_fixture.cpp [[#include "testing/workflow_fixture.h"
#include "service/attempt.h"]]
  src/front/flow_test.cpp [[#include "front/run.h"
#include "testing/workflow_fixture.h"]]
  src/base/error.cpp [[#include "error.h"]]
  src/base/error.h ""
  generated/service/environments.h [[#include <array>]])
if(NOT code EQUAL 0)
  message(SEND_ERROR "allowed: refused: ${err}")
endif()

# The project itself.
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${ROOT}" "-DGENERATED=${GENERATED}" -P "${SCRIPT}"
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the project's includes break the layers (above)")
endif()
