// Whether Windows runs natively on an x86-64 processor: the product's programs are
// x86-64 only, and an ARM64 Windows that runs them in emulation is none for its driver.
#pragma once

bool RunsOnNativeAmd64();
