// nginx with the shipped site file docs/korvo-nginx.conf in front of two running instances, for
// browser tests. The integration tests' runner (tests/integration/nginx_site.py) makes the
// certificate and the configuration and runs nginx; it stops nginx when its input closes, which
// also happens when this process ends.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const RUNNER = path.join(__dirname, '..', 'integration', 'nginx_site.py');
const START_TIMEOUT_MS = 60000;
const STOP_TIMEOUT_MS = 20000;

function waitForExit(child, ms) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null)
            return resolve(true);
        const timer = setTimeout(() => resolve(false), ms);
        child.once('exit', () => {
            clearTimeout(timer);
            resolve(true);
        });
    });
}

// Resolves to { url, log(), stop() } once nginx answers on its HTTPS port; `ports` are the two
// instances' ports, in the order of the site file's shuntflags 1 and 2.
async function startNginx(ports) {
    const child = spawn('python3', ['-B', RUNNER, ...ports.map(String)],
        { stdio: ['pipe', 'pipe', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => {
        errors += chunk;
    });
    const stop = async () => {
        child.stdin.end();
        if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
            child.kill('SIGTERM');
            await waitForExit(child, STOP_TIMEOUT_MS);
        }
    };
    const lines = readline.createInterface({ input: child.stdout });
    let timer;
    const started = new Promise((resolve, reject) => {
        lines.once('line', (line) => resolve(JSON.parse(line)));
        child.once('exit', (code) => reject(new Error(`nginx runner ended (${code}):\n${errors}`)));
        timer = setTimeout(() => reject(new Error(`nginx did not start:\n${errors}`)),
            START_TIMEOUT_MS);
    }).finally(() => clearTimeout(timer));
    try {
        const { https, log } = await started;
        const readLog = () => {
            try {
                return fs.readFileSync(log, 'utf8').slice(-4000);
            } catch {
                return '';
            }
        };
        return { url: `https://127.0.0.1:${https}`, log: readLog, stop };
    } catch (error) {
        await stop();
        throw error;
    }
}

module.exports = { startNginx };
