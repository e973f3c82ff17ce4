/*
 * Fetches the user's name and primary group, then the named group's id, and checks whether that id
 * is in the user's group list from getgrouplist.
 */
#define _GNU_SOURCE
#include "sailfishaccesscontrol.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool sailfish_access_control_hasgroup(uid_t uid, const char *group_name)
{
    /* A null or empty name matches no group. */
    if (!group_name || !*group_name)
        return false;

    long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
    /* sysconf may return -1 or a small value, so 16384 bytes is the floor; the group lookup reuses
       the same size. */
    if (bufsize < 16384)
        bufsize = 16384;
    char *buf = malloc((size_t)bufsize);
    if (!buf)
        return false;

    bool result = false;
    struct passwd pwd;
    struct passwd *pw = NULL;
    struct group grp;
    struct group *gr = NULL;
    if (getpwuid_r(uid, &pwd, buf, (size_t)bufsize, &pw) != 0 || !pw)
        goto out;

    char *grbuf = malloc((size_t)bufsize);
    if (!grbuf)
        goto out;
    if (getgrnam_r(group_name, &grp, grbuf, (size_t)bufsize, &gr) == 0 && gr) {
        const gid_t wanted = gr->gr_gid;
        int count = 0;
        /* This first call only learns the count: with count 0 the list does not fit, and
           getgrouplist stores the needed number in count. */
        getgrouplist(pw->pw_name, pw->pw_gid, NULL, &count);
        if (count > 0) {
            gid_t *groups = calloc((size_t)count, sizeof(gid_t));
            if (groups && getgrouplist(pw->pw_name, pw->pw_gid, groups, &count) >= 0) {
                for (int i = 0; i < count; ++i) {
                    if (groups[i] == wanted) {
                        result = true;
                        break;
                    }
                }
            }
            free(groups);
        }
    }
    free(grbuf);
out:
    free(buf);
    return result;
}
