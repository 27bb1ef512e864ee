// Fixtures of the output tests: the temporary folder of temp_tree.h; the
// solid-colour JPEGs and the stand-in upload server come from upload_receiver.h.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/upload_receiver.h"
#include "platform/atomic_file.h"
#include "temp_tree.h"
