/*
 * Holds the single hook table, built on the first Shell() call.
 */
#include "app/program/shell_hooks.h"

ShellHooks& Shell() {
  static ShellHooks hooks;
  return hooks;
}
