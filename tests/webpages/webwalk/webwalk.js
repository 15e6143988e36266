#!/usr/bin/env node
// webwalk URL [EXPRESSION EXPECTED]...
//
// Opens URL in headless Chromium (Debian's /usr/bin/chromium, or
// WEBWALK_CHROMIUM) and fails when the page throws a script error, opens a
// dialog, names a resource that does not load (a failed request, an answer of
// 400 or more, or an image that does not decode), or when an expression
// evaluated in the page does not give the expected text. Prints "walk: ok"
// on success.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

async function main() {
    const args = process.argv.slice(2);
    if (args.length < 1 || args.length % 2 !== 1) {
        console.error('usage: webwalk URL [EXPRESSION EXPECTED]...');
        return 2;
    }
    const url = args[0];
    const checks = [];
    for (let i = 1; i < args.length; i += 2) {
        checks.push([args[i], args[i + 1]]);
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'webwalk-'));
    const failures = [];
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.WEBWALK_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        ignoreHTTPSErrors: true,
        timeout: 120000,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync',
               '--ignore-certificate-errors'],
    });
    try {
        const page = context.pages()[0] || await context.newPage();
        page.on('pageerror', (e) => failures.push('script error: ' + e.message));
        page.on('dialog', async (d) => {
            failures.push('unexpected dialog: ' + d.type() + ' ' + d.message());
            await d.dismiss();
        });
        page.on('requestfailed', (r) => failures.push('failed to load ' + r.url() + ': ' +
                                                       (r.failure() ? r.failure().errorText : '?')));
        page.on('response', (r) => {
            if (r.status() >= 400) {
                failures.push('failed to load ' + r.url() + ': status ' + r.status());
            }
        });
        await page.goto(url, { waitUntil: 'load', timeout: 120000 });
        const broken = await page.evaluate(() =>
            Array.from(document.images).filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src));
        for (const src of broken) {
            failures.push('image does not show: ' + src);
        }
        for (const [expression, expected] of checks) {
            const value = String(await page.evaluate(expression));
            if (value !== expected) {
                failures.push(expression + ' gave "' + value + '", expected "' + expected + '"');
            }
        }
    } finally {
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
    if (failures.length > 0) {
        for (const f of failures) {
            console.log('walk: ' + f);
        }
        return 1;
    }
    console.log('walk: ok');
    return 0;
}

main().then((code) => process.exit(code), (e) => {
    console.log('walk: ' + (e && e.stack ? e.stack : e));
    process.exit(1);
});
