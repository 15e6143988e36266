/*
 * Runs the driver and maps its outcome to the process status: 0 on normal return, the code of a
 * SystemExit, exitFailure for any other exception.
 */
#include "common/Log.h"
#include "driver/Run.h"
#include "driver/SystemExit.h"
#include "report/Reporter.h"

#include <iostream>

int main(int argc, char** argv)
{
    try {
        driver::run(argc, argv);
    } catch (driver::SystemExit& e) {
        return e.code;
    } catch (...) {
        Log::Line(Log::warning) << "Internal error: unexpected exception caught";
        Reporter(Reporter::failed, "Internal error: unexpected exception caught").put(std::cout);
        return driver::exitFailure;
    }
}
