#!/usr/bin/env node
// webwalk URL [EXPRESSION EXPECTED]...
// webwalk --steps JSON
//
// Opens URL in headless Chromium (Debian's /usr/bin/chromium, or
// WEBWALK_CHROMIUM) and fails when the page throws a script error, opens a
// dialog, names a resource that does not load (a failed request, an answer of
// 400 or more, or an image that does not decode), or when an expression
// evaluated in the page does not give the expected text. Prints "walk: ok"
// on success.
//
// With --steps the browser walks through forms instead, one step after the
// other, in one browser profile (its cookies carry from step to step). JSON
// is an array of steps, each an object with one of these keys:
//   {"open": URL}                      loads URL
//   {"fill": {SELECTOR: TEXT, ...}}    types into fields
//   {"click": SELECTOR}                clicks and waits for the page it loads
//   {"press": {SELECTOR: KEY}}         presses a key in a field, as a person
//                                      at the keyboard; leads to no page
//   {"screenshot": FILE}               saves a picture of the whole page
//   {"select": {SELECTOR: VALUE}}      picks an option of a menu whose change
//                                      submits its form; waits for the page
//   {"clearCookies": true}             forgets every cookie
//   {"waitFor": EXPRESSION, "reopen": URL}
//                                      waits until EXPRESSION gives true in
//                                      the page while the page reloads
//                                      itself; meanwhile an address that
//                                      cannot be reached (its server
//                                      restarting) is no failure, and when
//                                      the browser shows its error page
//                                      instead, URL is opened again
//   {"expect": {...}}                  checks the page now shown:
//       "path": PATH        the address's path (waited for, so a refresh
//                           that leads there is followed)
//       "trail": [ENTRY...] the pages the main frame was answered since the
//                           last open, click or select, each as "STATUS PATH"
//                           or just "PATH" (any status)
//       "has": [TEXT...], "lacks": [TEXT...]
//                           texts that the page source (the server's answer
//                           as sent, before any script ran) holds or not
//       "eval": [[EXPRESSION, EXPECTED]...]
//                           expressions evaluated in the page
//       "cookie": {"name": NAME, "save": KEY, "same": KEY, "differs": KEY,
//                  "httpOnly": BOOL, "secure": BOOL, "sameSite": TEXT}
//                           the browser's cookie NAME: kept under KEY, equal
//                           to or different from the value kept under KEY,
//                           and its flags
// A page that a step leads to may answer with any status (the expectations
// check it); the resources it names must still load.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

// Generous: on a loaded machine the back end may spend minutes on apt. Like
// every limit of the tests, stretched by the time scale the test gives.
const timeScale = Number(process.env.MORVANE_TEST_TIME_SCALE) || 1;
const timeout = 300000 * timeScale;

function isPageAnswer(page, response) {
    return response.request().isNavigationRequest() && response.frame() === page.mainFrame();
}

class Walk {
    constructor(page, context, failures) {
        this.page = page;
        this.context = context;
        this.failures = failures;
        this.saved = {};
        // The main frame's last answer: its status and its body as sent.
        this.answer = null;
        // "STATUS PATH" of each answer of the main frame since the last action.
        this.trail = [];
        // Set while a waitFor step lets the page's server restart.
        this.waiting = false;
    }

    noteAnswer(response) {
        this.answer = { url: response.url(), status: response.status(),
                        body: response.text().catch(() => null) };
        this.trail.push(response.status() + ' ' + new URL(response.url()).pathname);
    }

    fail(step, text) {
        this.failures.push('step ' + step + ': ' + text);
    }

    // Runs action and waits until the page that it leads to has loaded.
    async navigate(action) {
        this.trail = [];
        await Promise.all([this.page.waitForNavigation({ waitUntil: 'load', timeout }), action()]);
    }

    async run(steps) {
        for (let i = 0; i < steps.length; ++i) {
            const step = steps[i];
            const number = i + 1;
            if ('open' in step) {
                await this.navigate(() => this.page.goto(step.open, { waitUntil: 'load', timeout }));
            } else if ('fill' in step) {
                for (const [selector, text] of Object.entries(step.fill)) {
                    await this.page.fill(selector, text, { timeout });
                }
            } else if ('press' in step) {
                for (const [selector, key] of Object.entries(step.press)) {
                    await this.page.press(selector, key, { timeout });
                }
            } else if ('screenshot' in step) {
                await this.page.screenshot({ path: step.screenshot, fullPage: true });
            } else if ('click' in step) {
                await this.navigate(() => this.page.click(step.click, { timeout }));
            } else if ('select' in step) {
                for (const [selector, value] of Object.entries(step.select)) {
                    await this.navigate(() => this.page.selectOption(selector, value, { timeout }));
                }
            } else if ('clearCookies' in step) {
                await this.context.clearCookies();
            } else if ('waitFor' in step) {
                await this.waitFor(number, step.waitFor, step.reopen);
            } else if ('expect' in step) {
                await this.expect(number, step.expect);
            } else {
                throw new Error('step ' + number + ' is not understood: ' + JSON.stringify(step));
            }
        }
    }

    async waitFor(number, expression, reopen) {
        const end = Date.now() + timeout;
        this.waiting = true;
        try {
            while (Date.now() < end) {
                try {
                    if (String(await this.page.evaluate(expression)) === 'true') {
                        return;
                    }
                } catch (e) {
                    // The page is being replaced; look again.
                }
                if (reopen && this.page.url().startsWith('chrome-error:')) {
                    await this.navigate(() => this.page.goto(reopen, { waitUntil: 'load', timeout: 10000 * timeScale }))
                        .catch(() => {});
                }
                await new Promise((resolve) => setTimeout(resolve, 500));
            }
            this.fail(number, expression + ' did not become true on ' + this.page.url() + ' (waited ' +
                (timeout / 1000) + ' s: limit 300 s × time scale ' + timeScale + ')');
        } finally {
            this.waiting = false;
        }
    }

    async expect(number, expected) {
        if ('path' in expected) {
            try {
                await this.page.waitForURL((url) => url.pathname === expected.path, { waitUntil: 'load', timeout });
            } catch (e) {
                this.fail(number, 'the page is ' + this.page.url() + ', expected the path ' + expected.path);
                return;
            }
        }
        const answer = this.answer;
        if (answer === null) {
            this.fail(number, 'no page was loaded');
            return;
        }
        if ('trail' in expected) {
            const trail = this.trail;
            const matches = trail.length === expected.trail.length && expected.trail.every(
                (entry, i) => entry === trail[i] || entry === trail[i].replace(/^\d+ /, ''));
            if (!matches) {
                this.fail(number, 'the pages were ' + JSON.stringify(trail) + ', expected ' +
                          JSON.stringify(expected.trail));
            }
        }
        const body = await answer.body;
        if ((expected.has || expected.lacks) && body === null) {
            this.fail(number, 'the source of ' + answer.url + ' cannot be read');
        } else {
            for (const text of expected.has || []) {
                if (!body.includes(text)) {
                    this.fail(number, 'the source of ' + answer.url + ' lacks "' + text + '"');
                }
            }
            for (const text of expected.lacks || []) {
                if (body.includes(text)) {
                    this.fail(number, 'the source of ' + answer.url + ' holds "' + text + '"');
                }
            }
        }
        for (const [expression, value] of expected.eval || []) {
            let result;
            try {
                result = String(await this.page.evaluate(expression));
            } catch (e) {
                this.fail(number, expression + ' failed on ' + this.page.url() + ': ' + e.message.split('\n')[0]);
                continue;
            }
            if (result !== value) {
                this.fail(number, expression + ' gave "' + result + '", expected "' + value + '"');
            }
        }
        if ('cookie' in expected) {
            await this.expectCookie(number, expected.cookie);
        }
    }

    async expectCookie(number, expected) {
        const cookie = (await this.context.cookies()).find((c) => c.name === expected.name);
        if (cookie === undefined) {
            this.fail(number, 'the browser holds no cookie ' + expected.name);
            return;
        }
        if ('same' in expected && cookie.value !== this.saved[expected.same]) {
            this.fail(number, 'the cookie ' + expected.name + ' changed since ' + expected.same);
        }
        if ('differs' in expected && cookie.value === this.saved[expected.differs]) {
            this.fail(number, 'the cookie ' + expected.name + ' is still the one of ' + expected.differs);
        }
        for (const flag of ['httpOnly', 'secure', 'sameSite']) {
            if (flag in expected && cookie[flag] !== expected[flag]) {
                this.fail(number, 'the cookie ' + expected.name + ' has ' + flag + ' ' + cookie[flag] +
                          ', expected ' + expected[flag]);
            }
        }
        if ('save' in expected) {
            this.saved[expected.save] = cookie.value;
        }
    }
}

async function main() {
    const args = process.argv.slice(2);
    let steps = null;
    if (args[0] === '--steps' && args.length === 2) {
        steps = JSON.parse(args[1]);
    } else if (args.length < 1 || args.length % 2 !== 1 || args[0] === '--steps') {
        console.error('usage: webwalk URL [EXPRESSION EXPECTED]...\n       webwalk --steps JSON');
        return 2;
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'webwalk-'));
    const failures = [];
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.WEBWALK_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        ignoreHTTPSErrors: true,
        timeout,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync',
               '--ignore-certificate-errors'],
    });
    try {
        const page = context.pages()[0] || await context.newPage();
        const walk = new Walk(page, context, failures);
        page.on('pageerror', (e) => failures.push('script error: ' + e.message));
        page.on('dialog', async (d) => {
            failures.push('unexpected dialog: ' + d.type() + ' ' + d.message());
            await d.dismiss();
        });
        // The main frame's navigations begun and documents committed so far,
        // and both counts when each request began: the browser aborts what a
        // page still loads when the page is left (on a loaded machine, its
        // images after a click, or what its scripts asked for while the next
        // page was already on its way), which is no failure of the server.
        // An aborted request counts only if the document that made it was
        // never replaced, which is known once the walk is over.
        let navigations = 0;
        let documents = 0;
        let closing = false;
        const begun = new WeakMap();
        const aborted = [];
        page.on('framenavigated', (f) => {
            if (f === page.mainFrame()) {
                documents += 1;
            }
        });
        page.on('request', (r) => {
            if (r.isNavigationRequest() && r.frame() === page.mainFrame()) {
                navigations += 1;
            }
            begun.set(r, { navigations, documents });
        });
        page.on('requestfailed', (r) => {
            const text = r.failure() ? r.failure().errorText : '?';
            const message = 'failed to load ' + r.url() + ': ' + text;
            if (walk.waiting && /ERR_(CONNECTION_REFUSED|CONNECTION_RESET|CONNECTION_CLOSED|EMPTY_RESPONSE|ABORTED)/.test(text)) {
                return;
            }
            if (/ERR_ABORTED/.test(text) && !r.isNavigationRequest() && begun.has(r)) {
                const at = begun.get(r);
                if (!closing && at.navigations === navigations) {
                    aborted.push({ document: at.documents, message });
                }
            } else {
                failures.push(message);
            }
        });
        page.on('response', (r) => {
            if (steps !== null && isPageAnswer(page, r)) {
                walk.noteAnswer(r);
            } else if (r.status() >= 400) {
                failures.push('failed to load ' + r.url() + ': status ' + r.status());
            }
        });
        if (steps !== null) {
            // A step that cannot be carried out ends the walk; what failed
            // before it is still told.
            await walk.run(steps).catch((e) => failures.push(e && e.message ? e.message.split('\n')[0] : String(e)));
        } else {
            await loadAndCheck(page, args[0], args.slice(1), failures);
        }
        // What the browser aborts from here on, it aborts because it closes.
        closing = true;
        for (const a of aborted) {
            if (a.document === documents) {
                failures.push(a.message);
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

async function loadAndCheck(page, url, checks, failures) {
    await page.goto(url, { waitUntil: 'load', timeout });
    const broken = await page.evaluate(() =>
        Array.from(document.images).filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src));
    for (const src of broken) {
        failures.push('image does not show: ' + src);
    }
    for (let i = 0; i < checks.length; i += 2) {
        const value = String(await page.evaluate(checks[i]));
        if (value !== checks[i + 1]) {
            failures.push(checks[i] + ' gave "' + value + '", expected "' + checks[i + 1] + '"');
        }
    }
}

main().then((code) => process.exit(code), (e) => {
    console.log('walk: ' + (e && e.stack ? e.stack : e));
    process.exit(1);
});
