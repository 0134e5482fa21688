// An HTTP CONNECT proxy on 127.0.0.1 that stands in for the platform's hosts.
//
// startProxy(options) listens on an ephemeral loopback port and answers CONNECT requests for
// the given hosts (port 443) itself: it terminates TLS with a certificate of the throwaway
// authority (authority.js) and hands each decrypted HTTP request to options.handler(req, res),
// a plain Node request listener; req.connectHost names the host the client asked for. Every
// other host, every other port and every non-CONNECT request is refused, so nothing leaves the
// machine. Options:
//   hosts      host names to serve (default: every host of data/environments.tsv,
//              platformHosts of environments.js)
//   authority  a makeAuthority() result holding a leaf for each host
//   handler    (req, res) => void
//   untrusted  host names for which a certificate of an untrusted authority is presented
//   misnamed   host names for which the certificate of another served host is presented
//   connectAnswer  (target) => raw bytes or undefined: when it gives bytes, the proxy answers
//              the CONNECT with them itself and ends the connection, as a proxy that refuses or
//              wants credentials does; the target is still recorded
//   credentials  () => "user:password" or undefined: when it gives a pair, a CONNECT without
//              "Proxy-Authorization: Basic" of exactly that pair is answered 407 with a Basic
//              challenge, and the connection ends
// Returns a promise of { port, connects, close() }; connects lists every CONNECT target asked
// for, refused ones included, as "host:port".
import http from 'node:http';
import https from 'node:https';
import { platformHosts } from './environments.js';

export function startProxy(options) {
  const served = options.hosts || platformHosts;
  const untrusted = new Set(options.untrusted || []);
  const misnamed = new Set(options.misnamed || []);
  const tlsServers = new Map();
  for (const host of served) {
    let cert;
    if (untrusted.has(host)) {
      cert = options.authority.untrusted(host);
    } else if (misnamed.has(host)) {
      const other = served.find((h) => h !== host);
      cert = options.authority.leaf(other);
    } else {
      cert = options.authority.leaf(host);
    }
    const server = https.createServer({ key: cert.key, cert: cert.cert }, (req, res) => {
      req.connectHost = host;
      options.handler(req, res);
    });
    server.on('tlsClientError', () => {}); // a client that refuses the certificate hangs up
    tlsServers.set(host, server);
  }

  const connects = [];
  const sockets = new Set();
  const proxy = http.createServer((req, res) => {
    res.writeHead(405, { Connection: 'close' });
    res.end();
  });
  proxy.on('connect', (req, socket, head) => {
    connects.push(req.url);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const own = options.connectAnswer && options.connectAnswer(req.url);
    if (own !== undefined) {
      socket.end(own);
      return;
    }
    const pair = options.credentials && options.credentials();
    if (pair !== undefined && req.headers['proxy-authorization'] !== `Basic ${Buffer.from(pair, 'utf8').toString('base64')}`) {
      socket.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="corvendale"\r\n' +
        'Content-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const m = /^([^:]+):(\d+)$/.exec(req.url);
    const server = m && m[2] === '443' ? tlsServers.get(m[1].toLowerCase()) : undefined;
    if (!server) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) socket.unshift(head);
    server.emit('connection', socket);
  });

  return new Promise((resolve, reject) => {
    proxy.once('error', reject);
    proxy.listen(0, '127.0.0.1', () => {
      resolve({
        port: proxy.address().port,
        connects,
        close() {
          for (const s of sockets) s.destroy();
          proxy.close();
        },
      });
    });
  });
}

