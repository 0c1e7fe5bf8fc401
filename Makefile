# Two entry points for a new user: `make run` and `make test`. Both set the machine up first.
BUILD ?= build

.PHONY: setup build run test bench format deb

setup:
	bash scripts/setup

build: setup
	bash scripts/build

run: build
	bash scripts/run

test: build
	bash scripts/test

# build/nembrel_<version>_amd64.deb
deb: build
	bash scripts/deb

bench: build
	bash scripts/bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
