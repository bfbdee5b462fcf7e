#ifndef OBEYPERMISSIONS_H
#define OBEYPERMISSIONS_H

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// While in scope, the calling thread obeys file permissions even as root: the
// capabilities that pass them leave its effective set and come back at the end.
class ObeyPermissions
{
public:
    ObeyPermissions()
    {
        isSet = ::syscall(SYS_capget, &header, before) == 0;
        __user_cap_data_struct reduced[2] = {before[0], before[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        isSet = isSet && ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~ObeyPermissions()
    {
        if (isSet)
            ::syscall(SYS_capset, &header, before);
    }
    ObeyPermissions(const ObeyPermissions&) = delete;
    ObeyPermissions& operator=(const ObeyPermissions&) = delete;
    bool isSet = false;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before[2]{};
};

#endif // OBEYPERMISSIONS_H
