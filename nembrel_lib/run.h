// The process entry of nembrel; `main` only calls run().
#pragma once

namespace nembrel {

int run(int argc, char** argv);

}  // namespace nembrel
