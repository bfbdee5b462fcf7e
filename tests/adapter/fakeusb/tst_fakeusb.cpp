#include "check.h"
#include "fakeusb.h"
#include <libusb-1.0/libusb.h>
int main()
{
    check::run("init and exit", [] {
        libusb_context* ctx = nullptr;
        CHECK_EQ(libusb_init(&ctx), 0);
        libusb_exit(ctx);
    });
    return check::finish();
}
