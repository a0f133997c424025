// What a room connection reports to its host.
#pragma once

#include <QVariant>

class OnConnectionListener {
  public:
    virtual ~OnConnectionListener() = default;

    // Room information; a null QVariant when the server closed the room.
    // Called on the thread of the ConnectionUtils that holds the listener.
    virtual void onConnectionInfo(const QVariant& info) = 0;
};
