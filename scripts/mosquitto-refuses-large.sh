#!/usr/bin/env bash
# Changes libmosquitto's source so that a client refuses a packet larger than kerfline asks its
# broker for (MQTT 5 Maximum Packet Size, 4096 bytes) as soon as the packet's length is read,
# before anything is allocated for it. As released, the library checks this only in the broker
# (a FIXME in packet__read for the client), so a broker that says a packet is 256 MB has that
# much allocated and filled. On Linux kerfline reads the lengths itself in front of Debian's
# library; on Windows it cannot, and the library is built with this change.
# usage: scripts/mosquitto-refuses-large.sh SOURCE_FOLDER
set -euo pipefail
file=$1/lib/packet_mosq.c
marker='/* FIXME - client case for incoming message received from broker too large */'
grep -qF "$marker" "$file" || { echo "mosquitto-refuses-large: $file is not the source this change is for" >&2; exit 1; }
python3 - "$file" "$marker" <<'PY'
import sys
path, marker = sys.argv[1], sys.argv[2]
text = open(path).read()
check = ('/* kerfline: the client refuses what is larger than it asked the broker for. */\n'
         '\t\tif(mosq->in_packet.remaining_length+1 > 4096){\n'
         '\t\t\treturn MOSQ_ERR_OVERSIZE_PACKET;\n'
         '\t\t}')
open(path, 'w').write(text.replace(marker, check, 1))
PY
grep -q 'kerfline: the client refuses' "$file"
