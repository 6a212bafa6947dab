#!/bin/sh
echo "Hello from a self-extracted script"
