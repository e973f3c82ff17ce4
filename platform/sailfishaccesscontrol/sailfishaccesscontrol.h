#ifndef SAILFISHACCESSCONTROL_H
#define SAILFISHACCESSCONTROL_H

#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the user belongs to the group, as its primary group or as a
 * supplementary member, according to the system's group database. */
bool sailfish_access_control_hasgroup(uid_t uid, const char *group_name);

#ifdef __cplusplus
}
#endif

#endif /* SAILFISHACCESSCONTROL_H */
