// A WebSocket peer for the WService tests, written on Node's `ws` package so that our client is
// tested against an implementation that is not ours.
//
// Listens on 127.0.0.1 (port 0 unless given as the first argument), prints {"port": N} on its first
// stdout line, then one JSON line per event ("connection", "message", "close"). Options:
//   --tls CERT KEY                 serve wss:// with the PEM certificate and key in these files
//   --tcp-echo                     also listen on a plain TCP port that echoes every byte back, and
//                                  print {"tcpEchoPort": M} right after the first line
//   --quiet                        no "message" lines (for long runs whose reader does not drain them)
// The request path chooses what the peer does with a connection:
//   /echo                          echo every message back as it came (binary stays binary)
//   /send?size=N&fragments=K       on open, send one binary message of N bytes in K fragments
//                                  (bytes are i % 251), then echo
//   /close?code=C                  on open, close with status C (default 1000)
//   /close-after?count=M           echo M messages, then close with 1000
// Anything else is echoed too. The peer runs until stdin closes or it gets SIGTERM.
'use strict';
const fs = require('fs');
const https = require('https');
const net = require('net');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
let port = 0;
let tls = null;
let tcpEcho = false;
let quiet = false;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') {
    tls = { cert: fs.readFileSync(args[i + 1]), key: fs.readFileSync(args[i + 2]) };
    i += 2;
  } else if (args[i] === '--tcp-echo') {
    tcpEcho = true;
  } else if (args[i] === '--quiet') {
    quiet = true;
  } else {
    port = Number(args[i]);
  }
}

function report(event) { process.stdout.write(JSON.stringify(event) + '\n'); }

const maxPayload = 64 * 1024 * 1024;
let server;
if (tls) {
  const httpsServer = https.createServer(tls);
  server = new WebSocketServer({ server: httpsServer, maxPayload });
  httpsServer.on('tlsClientError', (error) => report({ event: 'tlsError', message: String(error) }));
  httpsServer.listen(port, '127.0.0.1', () => listening(httpsServer.address().port));
} else {
  server = new WebSocketServer({ host: '127.0.0.1', port, maxPayload });
  server.on('listening', () => listening(server.address().port));
}

function listening(wsPort) {
  report({ port: wsPort });
  if (!tcpEcho) return;
  const echo = net.createServer((socket) => {
    socket.setNoDelay(true);
    socket.pipe(socket);
    socket.on('error', () => {});
  });
  echo.listen(0, '127.0.0.1', () => report({ tcpEchoPort: echo.address().port }));
}

function pattern(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = i % 251;
  return bytes;
}

function sendFragmented(ws, bytes, fragments) {
  const count = Math.max(1, fragments);
  const step = Math.ceil(bytes.length / count) || 0;
  for (let i = 0; i < count; i++) {
    const chunk = bytes.subarray(i * step, Math.min(bytes.length, (i + 1) * step));
    ws.send(chunk, { binary: true, fin: i === count - 1 });
  }
}

server.on('connection', (ws, request) => {
  const url = new URL(request.url, 'ws://127.0.0.1');
  const path = url.pathname;
  report({ event: 'connection', path });
  let echoed = 0;
  const closeAfter = path === '/close-after' ? Number(url.searchParams.get('count') || 1) : -1;

  ws.on('message', (data, isBinary) => {
    if (!quiet) report({ event: 'message', length: data.length, binary: isBinary });
    ws.send(data, { binary: isBinary });
    echoed++;
    if (closeAfter >= 0 && echoed >= closeAfter) ws.close(1000, 'done');
  });
  ws.on('close', (code, reason) => report({ event: 'close', code, reason: reason.toString() }));
  ws.on('error', (error) => report({ event: 'error', message: String(error) }));

  if (path === '/send') {
    const size = Number(url.searchParams.get('size') || 0);
    const fragments = Number(url.searchParams.get('fragments') || 1);
    sendFragmented(ws, pattern(size), fragments);
  } else if (path === '/close') {
    ws.close(Number(url.searchParams.get('code') || 1000), 'closed by peer');
  }
});

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
process.on('SIGTERM', () => process.exit(0));
