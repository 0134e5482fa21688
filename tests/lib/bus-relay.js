// A relay between a D-Bus client and a session bus that passes every byte through until the
// client's calls show that a given point has passed, and from then on passes nothing in either
// direction, as a Secret Service that froze at that very point would look to the client. The
// point is told by the calls themselves, not by a timer, so that a test is the same however busy
// the machine is.
import net from 'node:net';
import path from 'node:path';

// The socket of a bus address ("unix:path=..." or "unix:abstract=...").
function socketOf(address) {
  for (const part of address.split(';')) {
    const [transport, rest = ''] = part.split(/:(.*)/s);
    if (transport !== 'unix') continue;
    const keys = Object.fromEntries(rest.split(',').map((kv) => kv.split(/=(.*)/s)));
    if (keys.path) return keys.path;
    if (keys.abstract) return `\0${keys.abstract}`;
  }
  throw new Error(`no unix socket in the bus address ${address}`);
}

const align = (n, a) => (n + a - 1) & ~(a - 1);

// The member name of a method call in a whole message, or undefined.
function memberOf(message) {
  const little = message[0] === 0x6c; // 'l'
  const u32 = (at) => (little ? message.readUInt32LE(at) : message.readUInt32BE(at));
  if (message[1] !== 1) return undefined; // not a method call
  const end = 16 + u32(12);
  for (let at = 16; at < end; ) {
    at = align(at, 8);
    const code = message[at];
    const signatureLength = message[at + 1];
    const signature = message.toString('latin1', at + 2, at + 2 + signatureLength);
    at += 2 + signatureLength + 1;
    if (signature === 's' || signature === 'o') {
      at = align(at, 4);
      const length = u32(at);
      const text = message.toString('utf8', at + 4, at + 4 + length);
      if (code === 3) return text;
      at += 4 + length + 1;
    } else if (signature === 'u') {
      at = align(at, 4) + 4;
    } else if (signature === 'g') {
      at += message[at] + 2;
    } else {
      return undefined;
    }
  }
  return undefined;
}

// The whole messages at the front of a buffer, and what is left of it.
function messagesOf(buffer) {
  const out = [];
  while (buffer.length >= 16) {
    const little = buffer[0] === 0x6c;
    const u32 = (at) => (little ? buffer.readUInt32LE(at) : buffer.readUInt32BE(at));
    const length = align(16 + u32(12), 8) + u32(4);
    if (buffer.length < length) break;
    out.push(buffer.subarray(0, length));
    buffer = buffer.subarray(length);
  }
  return [out, buffer];
}

// Starts a relay to the bus of address, listening in dir. freezeAt(member) is asked for each
// method call the client sends, in order; once it answers true, that call and everything after
// it is held back for good. Resolves { address, close() }.
export async function busRelay(address, dir, freezeAt) {
  const target = socketOf(address);
  const listening = path.join(dir, 'relay');
  let isFrozen = false;
  const sockets = new Set();
  const server = net.createServer((client) => {
    const bus = net.connect(target);
    sockets.add(client).add(bus);
    for (const s of [client, bus]) {
      s.on('error', () => {});
      s.on('close', () => {
        client.destroy();
        bus.destroy();
      });
    }
    bus.on('data', (d) => isFrozen || client.write(d));
    // The client's bytes: the authentication lines up to BEGIN, then messages.
    let authenticating = true;
    let pending = Buffer.alloc(0);
    client.on('data', (d) => {
      if (isFrozen) return;
      pending = Buffer.concat([pending, d]);
      if (authenticating) {
        const begin = pending.indexOf('BEGIN\r\n');
        if (begin < 0) {
          bus.write(pending);
          pending = Buffer.alloc(0);
          return;
        }
        bus.write(pending.subarray(0, begin + 7));
        pending = pending.subarray(begin + 7);
        authenticating = false;
      }
      const [messages, rest] = messagesOf(pending);
      pending = rest;
      for (const m of messages) {
        if (freezeAt(memberOf(m))) {
          isFrozen = true;
          return;
        }
        bus.write(m);
      }
    });
  });
  await new Promise((resolve) => server.listen(listening, resolve));
  return {
    address: `unix:path=${listening}`,
    close: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}
