/* A small RTSP server for the camera tests: MJPEG test pictures at
 * rtsp://127.0.0.1:PORT/main (and /profile0), made fresh for every client.
 * Usage: rtspserver PORT WIDTH HEIGHT [FRAMES]; with FRAMES the stream ends
 * after that many pictures while the server stays. Prints "ready" once listening,
 * then "connected" and "closed" as each client's connection begins and ends. */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <stdlib.h>

static void report(const char* line)
{
    printf("%s\n", line);
    fflush(stdout);
}

static void onClientClosed(GstRTSPClient* client, gpointer data)
{
    (void)client;
    (void)data;
    report("closed");
}

static void onClientConnected(GstRTSPServer* server, GstRTSPClient* client, gpointer data)
{
    (void)server;
    (void)data;
    g_signal_connect(client, "closed", G_CALLBACK(onClientClosed), NULL);
    report("connected");
}

int main(int argc, char* argv[])
{
    gst_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: %s PORT WIDTH HEIGHT [FRAMES]\n", argv[0]);
        return 2;
    }
    const char* frames = argc > 4 ? argv[4] : "-1";
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);

    /* Solid red: the receiving side can tell RGB from BGR. */
    gchar* launch = g_strdup_printf(
        "( videotestsrc is-live=true pattern=red num-buffers=%s ! video/x-raw,format=I420,width=%s,height=%s,"
        "framerate=25/1 ! jpegenc quality=90 ! rtpjpegpay name=pay0 pt=26 )",
        frames, argv[2], argv[3]);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    g_free(launch);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/main", factory);
    /* The other camera type's path, for the page's first choice. */
    gst_rtsp_mount_points_add_factory(mounts, "/profile0", g_object_ref(factory));
    g_object_unref(mounts);

    g_signal_connect(server, "client-connected", G_CALLBACK(onClientConnected), NULL);

    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    report("ready");
    g_main_loop_run(loop);
    return 0;
}
