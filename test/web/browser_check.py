#!/usr/bin/env python3
"""The trace browser's page in headless Chromium (Debian's chromium and chromium-driver, driven by
python3-selenium): a search of a task draws one arrow per message with its label, a click opens
the message, and values that came from the network show as text and run nothing. Exits 0 when
every check holds; prints what failed otherwise. Saves a screenshot of the opened message."""
import argparse
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1600,1000", "--disable-gpu"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    parser = argparse.ArgumentParser()
    for name in ("url", "task", "messages", "hostile-path", "hostile-agent", "hostile-imsi",
                 "screenshot"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    driver = browser()
    try:
        driver.get(f"{args.url}/?task={args.task}&limit=1000")
        wait = WebDriverWait(driver, 30)
        count = int(args.messages)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".arrow")) == count)
        labels = [e.get_property("textContent")
                  for e in driver.find_elements(By.CSS_SELECTOR, ".arrow .label")]
        check(labels[0] == "POST " + args.hostile_path, f"first label {labels[0]!r}")
        check(all(label.startswith("POST ") for label in labels), f"labels {labels!r}")
        lanes = [e.get_property("textContent")
                 for e in driver.find_elements(By.CSS_SELECTOR, ".lane-head")]
        check(lanes == ["10.0.0.1:41000", "10.0.0.2:29503"], f"lanes {lanes!r}")
        check(all("proto-HTTP2" in e.get_attribute("class")
                  for e in driver.find_elements(By.CSS_SELECTOR, ".arrow")), "arrow colours")
        check(f"task={args.task}" in driver.current_url, "query kept in the address")

        driver.find_elements(By.CSS_SELECTOR, ".arrow")[0].click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#http2-fields tbody tr")) > 0)
        cells = [[c.get_property("textContent") for c in row.find_elements(By.TAG_NAME, "td")]
                 for row in driver.find_elements(By.CSS_SELECTOR, "#http2-fields tbody tr")]
        check([":path", args.hostile_path] in cells, f"path cell {cells!r}")
        check(["user-agent", args.hostile_agent] in cells, f"agent cell {cells!r}")
        context = {row.find_elements(By.TAG_NAME, "td")[0].get_property("textContent"):
                   row.find_elements(By.TAG_NAME, "td")[1].get_property("textContent")
                   for row in driver.find_elements(By.CSS_SELECTOR, "#message-context tr")}
        padding = "\\x00" * (15 - len(args.hostile_imsi.encode()))
        check(context.get("imsi") == args.hostile_imsi + padding, f"imsi {context.get('imsi')!r}")
        check(driver.find_element(By.ID, "hex").get_property("textContent").startswith("0000  45"),
              "hex view")
        check("msg=" in driver.current_url, "opened message kept in the address")

        # Nothing the network sent became markup or ran.
        check(driver.find_elements(By.TAG_NAME, "img") == [], "an img element was made")
        check(driver.find_elements(By.CSS_SELECTOR, "#message-context b") == [], "a b element")
        check(len(driver.find_elements(By.TAG_NAME, "script")) == 1, "a script element was made")
        check(driver.execute_script("return typeof window.pwned") == "undefined", "script ran")
        driver.save_screenshot(args.screenshot)
    finally:
        driver.quit()
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
