// Giving up root once the listeners are open. A daemon started as root for a
// configured account other than root serves as that account, so that a flaw
// in a connection cannot act with root's rights.
#pragma once

#include <string>

#include "front/error.h"

// As root, when `user` names an account other than root: clears the
// supplementary groups and takes the group (the account's primary group
// when `group` is empty) and user ids of the account. Otherwise does nothing.
Error DropPrivilegesTo(const std::string& user, const std::string& group);
