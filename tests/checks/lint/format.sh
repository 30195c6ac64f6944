# SPDX-License-Identifier: MIT
# The sources are formatted as .clang-format says.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tools.sh"

newest_ clang-format
cd "$src"
shopt -s nullglob
"$tool" --dry-run --Werror main.cpp tests/*.cpp tests/*.h tests/*.hpp tests/*/*.cpp tests/*/*.h tests/*/*.hpp bench/*.c
